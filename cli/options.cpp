// The command line: its options, the settings from the settings table, and --help.
#include "cli/options.h"

#include <algorithm>
#include <thread>

#include "cli/stream_io.h"
#include "cli/system_headers.h"
#include "cli/video_format.h"
#include "cpu/cpu.h"

namespace {

// The command's switches: a setting on by default is turned off by its option, one off by default
// turned on.
int32_t switch_value(const setting_description& d) { return d.default_value == 1 ? 0 : 1; }

// Never returns, so a caller needs no fallback value after it. The process status is 2, which
// keeps a mistyped command apart from a failed run, whose status is 1.
[[noreturn]] void usage_error(const std::string& message) { fail(2, message + " (see quillfen --help)"); }

// Both bounds are inclusive. Text that is not a number and a number out of range get the same
// message, so with bounds 1 and 64 both "x" and "65" are answered with the range and the text as
// typed.
int parse_ranged(const std::string& option, const std::string& text, int lo, int hi)
{
    int v = 0;
    if (!parse_decimal(text, v) || v < lo || v > hi)
        usage_error(option + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                    ", not '" + text + "'");
    return v;
}

}  // namespace

// The integer division leaves machines with fewer than ten processors a worker on each: 8 gives 8,
// 10 gives 9, 20 gives 18. 72 gives 65, which the cap brings down to 64.
int workers_for_processors(int processors)
{
    // At full speed the reader, the writer and the programs at either end of the pipes keep about
    // one processor in fifteen busy, mostly copying through the pipes. With a worker on every
    // processor they wait behind the workers, and every frame in flight waits with them; so one
    // processor in ten is left to them.
    const int n = processors - processors / 10;
    if (n < 1) return 1;
    return n > max_thread_count ? max_thread_count : n;
}

int usable_processors()
{
    // The processors this process may run on (taskset, a container's CPU set), where the system
    // tells; else every processor there is.
#if defined(__linux__)
    cpu_set_t set;
    // The call fails on a kernel whose processor mask is larger than cpu_set_t; the code then
    // falls through to the count of all processors below.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#elif defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // Each set bit of the process mask is one processor, so 0x0F counts as 4. Windows reports a
    // zero mask for a process with threads in several processor groups; that case falls through as
    // well.
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return __builtin_popcountll(static_cast<unsigned long long>(process));
#endif
    // The standard library returns 0 when it cannot tell, which becomes one processor.
    const unsigned n = std::thread::hardware_concurrency();
    if (n == 0) return 1;
    return n > 1024 ? 1024 : static_cast<int>(n);
}

int default_thread_count() { return workers_for_processors(usable_processors()); }

// One pass over the arguments fills o, and the checks that need the whole command line follow the
// loop. A repeated option simply overwrites its earlier value.
cli_options parse_options(const std::vector<std::string>& args)
{
    cli_options o;
    std::vector<std::string> positional;
    bool options_done = false;
    size_t i = 0;
    // The word demo counts only as the first argument; anywhere else it is an ordinary file name.
    // Settling it before the loop lets --frames depend on o.demo.
    if (!args.empty() && args[0] == "demo") {
        o.demo = true;
        i = 1;
    }
    for (; i < args.size(); ++i) {
        std::string arg = args[i];
        // A lone "-" stands for a standard stream, so it has to be kept as a positional argument,
        // as are the empty string and everything after "--".
        if (options_done || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        // Only the first "--" is swallowed. A second one is caught by the test above and becomes a
        // positional argument.
        if (arg == "--") {
            options_done = true;
            continue;
        }
        // --name=value and --name value are both accepted.
        std::string inline_value;
        // Kept apart from the text itself, because "--threads=" has an inline value that happens
        // to be empty. Testing for emptiness instead would make it take the next argument.
        bool has_inline = false;
        size_t eq = arg.find('=');
        // The split is at the first '=', so a value may contain more of them. Short options are
        // not split: "-q=1" stays whole and ends as an unknown option.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inline_value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_inline = true;
        }
        // The separate form advances i past the value, so an option must call this just once. The
        // next argument is taken whatever it looks like: "--plugin --quiet" names a module called
        // "--quiet".
        auto value = [&](const char* what) -> std::string {
            if (has_inline) return inline_value;
            if (i + 1 >= args.size()) usage_error(arg + " needs a value: " + what);
            return args[++i];
        };
        // Makes "--quiet=1" an error, where the inline text would otherwise be dropped without a
        // word.
        auto no_value = [&]() {
            if (has_inline) usage_error(arg + " takes no value");
        };

        bool matched = false;
        // The settings table is tried before the fixed names below, so a flag in the table takes
        // precedence over them. The matched flag is needed because a continue in here would only
        // reach this inner loop.
        for (const setting_description& d : setting_descriptions) {
            if (arg != d.flag) continue;
            matched = true;
            if (d.kind == setting_kind::level) {
                const std::string range = std::to_string(d.minimum) + " to " + std::to_string(d.maximum);
                // The table row holds a pointer to member, so this one assignment serves every
                // level setting, with the row's own bounds.
                o.settings.*
                    d.member = parse_ranged(arg, value(("a whole number from " + range).c_str()), d.minimum, d.maximum);
            } else {
                no_value();
                // Sets the opposite of the default and does not toggle, so giving the switch twice
                // has the same effect as giving it once.
                o.settings.*d.member = switch_value(d);
            }
        }
        if (matched) continue;

        if (arg == "--help" || arg == "-h") {
            no_value();
            o.help = true;
        } else if (arg == "--help-all") {
            no_value();
            o.help = true;
            o.help_all = true;
        } else if (arg == "--version") {
            no_value();
            o.version = true;
        } else if (arg == "--quiet" || arg == "-q") {
            no_value();
            o.quiet = true;
        } else if (arg == "--raw") {
            std::string v = value("the frame size WxH");
            if (!parse_frame_size(v, o.raw_w, o.raw_h))
                usage_error("--raw takes the frame size as WxH, not '" + v + "'");
            o.raw = true;
        } else if (arg == "--max-w") {
            // The stride is not compared with the frame width here, since the width of a Y4M input
            // is known only from its header.
            o.max_w = parse_ranged(arg, value("a row stride in pixels from 1 to 4096"), 1, 4096);
        } else if (arg == "--plain") {
            no_value();
            o.plain = true;
        } else if (arg == "--threads") {
            // The hint spells out 64 while the check uses max_thread_count, so the two have to
            // change together, along with the help text.
            o.threads = parse_ranged(arg, value("a whole number from 1 to 64"), 1, max_thread_count);
        } else if (arg == "--preview") {
            std::string v = value("FRAME:FILE.png");
            size_t colon = v.find(':');
            // The first colon ends the frame number, so the path may hold colons of its own:
            // "12:C:\a.png" is frame 12 and "C:\a.png". "3:" is refused because nothing follows
            // the colon.
            if (colon == std::string::npos || colon + 1 >= v.size() ||
                !parse_decimal(v.substr(0, colon), o.preview_frame))
                usage_error("--preview takes a frame number and a file, as N:FILE.png, not '" + v + "'");
            o.preview_path = v.substr(colon + 1);
            o.preview = true;
        } else if (arg == "--plugin") {
            o.plugin = value("the path of a plug-in module (.auf)");
        } else if (arg == "--stack-skew") {
            // The range check alone would let 6 through; the remainder test after it leaves just
            // the multiples of 4. An explicit 0 is accepted and equals the default.
            o.stack_skew = parse_ranged(arg, value("0, 4, 8 or 12"), 0, 12);
            if (o.stack_skew % 4 != 0)
                usage_error("--stack-skew takes 0, 4, 8 or 12, not " + std::to_string(o.stack_skew));
        } else if (arg == "--cpu") {
            const std::string v = value("c, sse2 or avx2");
            cpu_set set = cpu_set_c;
            if (!cpu_set_from_name(v.c_str(), set)) usage_error("--cpu takes c, sse2 or avx2, not '" + v + "'");
            // Stored only once the name is recognised. The field is an int, not a cpu_set, so that
            // -1 can go on meaning that --cpu was not given.
            o.cpu = set;
        } else if (arg == "--cpu-info") {
            no_value();
            o.cpu_info = true;
        } else if (arg == "--frames" && o.demo) {
            // Without demo as the first argument, --frames does not get here and is reported as an
            // unknown option.
            o.demo_frames = parse_ranged(arg, value("a whole number from 1 to 3000"), 1, 3000);
        } else {
            usage_error("unknown option " + arg);
        }
    }
    // Tested after the loop so that --stack-skew may come before --plugin. It also precedes the
    // return for --help, so the combination is refused even there.
    if (o.stack_skew != 0 && o.plugin.empty()) usage_error("--stack-skew applies to --plugin only");
    // These requests need no files, so they return before the positional arguments are counted.
    if (o.help || o.version || o.cpu_info) return o;
    if (o.demo) {
        // With no folder given, demo_dir keeps its default. The early return leaves input and
        // output empty.
        if (positional.size() > 1) usage_error("demo takes at most one folder, got '" + positional[1] + "' as well");
        if (!positional.empty()) o.demo_dir = positional[0];
        if (o.raw) usage_error("--raw does not apply to the demo");
        return o;
    }
    // No argument reports both names as missing, one reports OUTPUT, and three or more quote the
    // third. positional[2] is read only in that last case, where it exists.
    if (positional.size() != 2)
        usage_error(positional.size() < 2 ? "missing " + std::string(positional.empty() ? "INPUT and OUTPUT" : "OUTPUT")
                                          : "too many arguments: '" + positional[2] + "'");
    o.input = positional[0];
    o.output = positional[1];
    return o;
}

namespace {

// One option's line of --help: the option in a column of 26, then its meaning.
std::string option_line(const std::string& option, const std::string& meaning)
{
    std::string left = "  " + option;
    // Pads to column 26, but adds at least one space when the option is too long for it: 11
    // characters grow to 26, while 30 grow to 31 and push the meaning to the right.
    left.resize(std::max<size_t>(left.size() + 1, 26), ' ');
    return left + meaning + "\n";
}

}  // namespace

// Both loops walk the table that parse_options matches against, so a new setting gets its help
// line without a change here. The range and default in the settings heading are fixed text and do
// not follow the table.
std::string help_text(bool all)
{
    std::string s =
        "Usage: quillfen [options] INPUT OUTPUT\n"
        "       quillfen demo [DIR] [--frames N] [options]\n"
        "\n"
        "Reduces dot crawl in NTSC video. INPUT and OUTPUT are Y4M files of 8 to 16 bits,\n"
        "or - for standard input and output:\n"
        "  ffmpeg -i capture.avi -f yuv4mpegpipe - | quillfen - - | ffmpeg -i - out.mkv\n"
        "Frames may be at most 720 x 480. Y4M colour spaces: C420jpeg, C420mpeg2,\n"
        "C420paldv, C420 (or none), C411, C422, C444, Cmono, and from 9 to 16 bits\n"
        "C420pN, C422pN, C444pN, C411pN, CmonoN (C420p10, C422p10, C444p16 ...).\n"
        "The output keeps the input's depth, layout, header and FRAME lines; every\n"
        "sample the filter leaves alone comes back as it was.\n"
        "\n"
        "Filter settings (each N a whole number from 0 to 10, default 5):\n";
    for (const setting_description& d : setting_descriptions) {
        if (d.kind == setting_kind::level) s += option_line(std::string(d.flag) + " N", d.meaning);
    }
    s += "\nFilter switches:\n";
    // The wording comes from switch_value, the same function the parser stores from: a switch with
    // default 1 yields 0 and reads "turn off".
    for (const setting_description& d : setting_descriptions) {
        if (d.kind == setting_kind::on_off)
            s += option_line(d.flag, std::string(switch_value(d) == 0 ? "turn off " : "turn on ") + d.meaning);
    }
    s += "  The --check picture keeps the result's brightness; its colour tells what\n"
         "  happened to each pixel:\n"
         "    grey: not a dot candidate, left alone by the repair\n"
         "    blue: a dot repaired from the frames just before and after\n"
         "    red: a dot repaired from two frames before or after (near a scene change;\n"
         "      with the scene-change switch on)\n"
         "    its own colours: a candidate left as it was, and the top two and bottom\n"
         "      two rows (with scene changes on, also the left column)\n"
         "\nInput, output and running:\n"
         "  --raw WxH               raw input and output: frames of H rows of W pixels,\n"
         "                          each pixel three little-endian signed 16-bit values\n"
         "                          y, cb, cr; no header\n"
         "  --preview N:FILE.png    also write frame N (from 0) as a picture: input\n"
         "                          beside output at 2x\n"
         "  --threads N             frames filtered in parallel, 1 to 64 (default: one\n"
         "                          per processor, less one in ten); the output is the\n"
         "                          same for every N\n"
         "  --cpu SET               use vector instructions up to SET: c (none), sse2 or\n"
         "                          avx2 (default: the best this processor runs, or what\n"
         "                          QUILLFEN_CPU names); the output is the same\n"
         "  --cpu-info              show the vector instructions in use and what the\n"
         "                          processor detection found\n"
         "  -q, --quiet             no progress on standard error\n"
         "  -h, --help              this text (--help-all: also the developer options)\n"
         "  --version               the version\n";
    // Affects only what is shown; parse_options accepts these options either way.
    if (all) {
        s += "\nFor developers (comparing and testing builds):\n"
             "  --max-w N               row stride of the filter's frame buffers (default:\n"
             "                          the frame width)\n"
             "  --plugin FILE.auf       filter with the plug-in module FILE.auf, as the\n"
             "                          editor would load it, instead of the built-in\n"
             "                          filter (Windows build; one frame at a time)\n"
             "  --stack-skew N          with --plugin: call the module with the stack N\n"
             "                          bytes off 16-byte alignment (4, 8 or 12)\n"
             "  --plain                 run the plain passes instead of the fast ones: the\n"
             "                          same output, about ten times slower\n";
    }
    s += "\n"
         "Demo: quillfen demo [DIR] makes a 720 x 480 clip with simulated dot crawl,\n"
         "filters it and writes DIR/input.y4m, DIR/output.y4m and DIR/compare.png, then\n"
         "filters it again with --check to DIR/check.y4m and DIR/check.png (default DIR:\n"
         "quillfen-demo). Filter settings apply to both; it prints the luma PSNR of\n"
         "input and output against the dot-free picture.\n"
         "  --frames N              length of the clip, 1 to 3000 (default 30)\n"
         "\n"
         "Exit status: 0 on success, 1 on an input, output or runtime error, 2 on a\n"
         "usage error, 130 after Ctrl-C and 143 after SIGTERM (the frames read by then\n"
         "are written while the output keeps up; a second Ctrl-C stops at once),\n"
         "141 when the program reading the output closed it early. The output is never\n"
         "a terminal: give a file, or - with a pipe.\n";
    return s;
}

std::string version_text() { return std::string("quillfen ") + QUILLFEN_VERSION + "\n"; }

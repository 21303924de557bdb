// The 32-bit Windows build under wine: the module's exports and imports, its output against this
// build's for the same clips and settings, calls on a misaligned stack, and the processor report.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A variable that is set but empty counts as unset, so a script can pass one through blank and
// still get the fallback.
std::string env_or(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

bool windows_checks_enabled() { return env_or("QUILLFEN_WINDOWS_TESTS", "") == "1"; }

#define REQUIRE_WINDOWS_BUILD()                                                                  \
    do {                                                                                         \
        if (!windows_checks_enabled())                                                           \
            GTEST_SKIP() << "the Windows build is checked by tools/run-windows-tests.sh, which " \
                            "builds it and sets QUILLFEN_WINDOWS_TESTS=1";                       \
    } while (false)

// The module and the program are both looked up below this directory, so one variable moves the
// pair together.
std::string win32_dir() { return env_or("QUILLFEN_WIN32_DIR", QF_DEFAULT_WIN32_DIR); }
std::string module_path() { return win32_dir() + "/Quillfen.auf"; }
std::string windows_exe() { return win32_dir() + "/cli/quillfen.exe"; }
std::string wine() { return env_or("QUILLFEN_WINE", "wine"); }
std::string objdump() { return env_or("QUILLFEN_OBJDUMP", "i686-w64-mingw32-objdump"); }

// Quotes one argument for the POSIX shell that std::system starts. Within single quotes only the
// quote itself is special, so each one closes the string, adds an escaped quote and opens it
// again: it's becomes 'it'\''s'. Backslashes in Windows paths pass through unchanged.
std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char ch : s) {
        if (ch == '\'')
            q += "'\\''";
        else
            q += ch;
    }
    return q + "'";
}

struct command_result {
    int status = -1;     // exit status, or -1 when the command did not exit normally
    std::string output;  // standard output and standard error together
};

// Declared ahead because run() needs both for its log file.
std::string work_path(const std::string& name);
std::vector<uint8_t> read_file(const std::string& path);

// The output goes through a file, not a pipe: wine's first process starts service processes that
// inherit its descriptors and outlive it, and a pipe would stay open until they end.
command_result run(const std::string& command)
{
    static int serial = 0;
    const std::string log =
        work_path("command-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".log");
    const int raw = std::system(("{ " + command + "; } > " + quoted(log) + " 2>&1").c_str());
    command_result r;
    const std::vector<uint8_t> bytes = read_file(log);
    r.output.assign(bytes.begin(), bytes.end());
    r.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// Creating a directory that already exists is not an error, so this can run on every call and no
// test depends on another having made the directory.
std::string work_path(const std::string& name)
{
    fs::create_directories(QF_WORK_DIR);
    return std::string(QF_WORK_DIR) + "/" + name;
}

// A file that cannot be opened gives an empty vector, the same as an empty file; compare_files
// relies on this to report a missing reference.
std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Empty when equal; else the size or the first differing offset and how many bytes differ.
std::string compare_files(const std::string& expected_path, const std::string& actual_path)
{
    const std::vector<uint8_t> a = read_file(expected_path);
    const std::vector<uint8_t> b = read_file(actual_path);
    // Without this check two missing files would compare equal, and a test in which neither build
    // wrote anything would pass.
    if (a.empty()) return expected_path + " is empty or missing";
    if (a.size() != b.size())
        return "sizes differ: " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + " bytes";
    size_t first = a.size();
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            // The count is tested before it is raised, so only the first difference sets the
            // offset. For 1 2 3 4 against 1 9 3 8 the result is 2 bytes, the first at offset 1.
            if (count++ == 0) first = i;
        }
    }
    if (count == 0) return "";
    return std::to_string(count) + " bytes differ, the first at offset " + std::to_string(first);
}

// ---- clips ----------------------------------------------------------------------------------

enum class clip_kind { y420, y444, mono, raw };

struct clip_case {
    const char* name;
    int w;
    int h;
    int frames;
    clip_kind kind;
    const char* options;  // filter settings, as quillfen takes them
    int max_w;            // 0: the frame width
};

// A linear congruential generator modulo 2^32, by unsigned wrap-around. The low bits of such a
// generator repeat after short periods, so next() drops the lowest eight and returns 24 bits.
struct lcg {
    uint32_t s;
    uint32_t next()
    {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
};

// Content that makes every stage work: a gradient, a dot pattern whose sign flips from pixel to
// pixel and from frame to frame on the left part, noise, a moving block, and a cut before the
// last two frames of longer clips.
int luma_8bit(const clip_case& c, int f, int r, int x, lcg& rng)
{
    // Clips of three frames or fewer have no cut. With five frames, frames 3 and 4 come after it,
    // and the gradient changes from 60..169 rising to 200..51 falling.
    const bool after_cut = c.frames >= 4 && f >= c.frames - 2;
    int v = after_cut ? 200 - (x * 5 + r) % 150 : 60 + (x * 3 + r * 2) % 110;
    // The sign follows the parity of r + x + f, which gives a checkerboard of 14 up and 14 down
    // that inverts with each frame. It covers the left two thirds, so the rest shows the filter
    // plain gradient and noise.
    if (x < c.w * 2 / 3) v += ((r + x + f) & 1) != 0 ? 14 : -14;
    v += static_cast<int>(rng.next() % 9) - 4;
    // The block moves five pixels a frame and wraps at w - 8, which keeps all eight columns inside
    // the frame. Widths of 8 or less use a modulus of 1, since a zero or negative one would not
    // do, and the block then stays at column 0.
    const int bx = (f * 5) % (c.w > 8 ? c.w - 8 : 1);
    if (x >= bx && x < bx + 8 && r >= c.h / 3 && r < c.h / 3 + 8) v = 235;
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

int chroma_8bit(const clip_case& c, int f, int r, int x, int plane, lcg& rng)
{
    // The remainder keeps the sign of its left side, so it can be negative. In a clip 101 wide,
    // plane 0 at x = 3 has 12 - 101 = -89 and v = 9; in frame 1 nothing is added for parity, so
    // after the noise the clamp lifts it to 16.
    int v = 128 + (plane == 0 ? (x * 4 - c.w) % 90 : (r * 3 - x) % 70) - 30;
    if (((x + f) & 1) != 0) v += 9;
    v += static_cast<int>(rng.next() % 5) - 2;
    return v < 16 ? 16 : (v > 240 ? 240 : v);
}

// Writes the low byte first whatever the host's byte order, with negative values in two's
// complement: -299 is 0xFED5 and goes out as D5 FE.
void put_le16(std::string& s, int v)
{
    const uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
    s += static_cast<char>(u & 0xFF);
    s += static_cast<char>(u >> 8);
}

// Writes the clip; raw clips use the host's pixels directly, including values beyond what 8-bit
// video converts to.
void write_clip(const clip_case& c, const std::string& path)
{
    // The seed depends on the size and frame count, not on the name. A test that copies a clip
    // case and only renames it therefore gets the same picture under separate file names.
    lcg rng{static_cast<uint32_t>(c.w * 7919 + c.h * 104729 + c.frames)};
    std::string s;
    if (c.kind != clip_kind::raw) {
        const char* tag = c.kind == clip_kind::y420 ? "C420jpeg" : (c.kind == clip_kind::y444 ? "C444" : "Cmono");
        s += "YUV4MPEG2 W" + std::to_string(c.w) + " H" + std::to_string(c.h) + " F30000:1001 Ip A1:1 " + tag + "\n";
    }
    // Odd sizes round up, so that the last luma column and row still have chroma: 101x57 gets
    // planes of 51x29. Raw and mono clips do not use these sizes.
    const int cw = c.kind == clip_kind::y420 ? (c.w + 1) / 2 : c.w;
    const int ch = c.kind == clip_kind::y420 ? (c.h + 1) / 2 : c.h;
    for (int f = 0; f < c.frames; ++f) {
        // A raw frame has no header or marker, just three interleaved 16-bit values per pixel, six
        // bytes in all. The reader learns the size from the --raw option that run_options adds.
        if (c.kind == clip_kind::raw) {
            for (int r = 0; r < c.h; ++r) {
                for (int x = 0; x < c.w; ++x) {
                    // Scales 8-bit video luma to the host's range: 16 gives 19152 >> 6 = 299 and
                    // so 0, and 235 gives 4395 - 299 = 4096. The spike, on about one pixel in 61,
                    // adds -450 to 449 and so can leave that range at either end.
                    const int y = (luma_8bit(c, f, r, x, rng) * 1197 >> 6) - 299;
                    const int spike = rng.next() % 61 == 0 ? static_cast<int>(rng.next() % 900) - 450 : 0;
                    put_le16(s, y + spike);
                    // Chroma of 16..240 becomes -2128..2128. About one sample in 64 drops by a
                    // further 600, which can take it down to -2728.
                    put_le16(s, (chroma_8bit(c, f, r, x, 0, rng) - 128) * 19 - (rng.next() % 64 == 0 ? 600 : 0));
                    put_le16(s, (chroma_8bit(c, f, r, x, 1, rng) - 128) * 19);
                }
            }
            continue;
        }
        s += "FRAME\n";
        for (int r = 0; r < c.h; ++r)
            for (int x = 0; x < c.w; ++x) s += static_cast<char>(luma_8bit(c, f, r, x, rng));
        if (c.kind == clip_kind::mono) continue;
        for (int plane = 0; plane < 2; ++plane)
            for (int r = 0; r < ch; ++r)
                for (int x = 0; x < cw; ++x) s += static_cast<char>(chroma_8bit(c, f, r, x, plane, rng));
    }
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before a command opens it.
    std::ofstream(path, std::ios::binary) << s;
}

// The settings go into the command line unquoted so that the shell splits them into arguments;
// they must not contain characters the shell treats specially.
std::string run_options(const clip_case& c)
{
    std::string o = std::string("-q ") + c.options;
    if (c.kind == clip_kind::raw) o += " --raw " + std::to_string(c.w) + "x" + std::to_string(c.h);
    if (c.max_w != 0) o += " --max-w " + std::to_string(c.max_w);
    return o;
}

// Writes the clip and filters it with this build's quillfen (one worker); returns the input path
// and leaves the result in <name>.native.
std::string prepare_native(const clip_case& c)
{
    const std::string input = work_path(std::string(c.name) + ".in");
    const std::string output = work_path(std::string(c.name) + ".native");
    write_clip(c, input);
    const command_result r =
        run(quoted(QF_NATIVE_QUILLFEN) + " --threads 1 " + run_options(c) + " " + quoted(input) + " " + quoted(output));
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    // After a failure here the caller carries on with its own run and comparison.
    EXPECT_EQ(r.status, 0) << r.output;
    return input;
}

// Only the wine command and the program path are quoted here. The arguments are taken as shell
// text, which lets a caller add redirections but leaves it to quote its own paths.
std::string under_wine(const std::string& args) { return quoted(wine()) + " " + quoted(windows_exe()) + " " + args; }

// Tests below pick entries 2 and 4 by index, so new cases belong at the end. The names become test
// names and file names: they must be unique and use only letters, digits and underscores.
const clip_case clip_cases[] = {
    {"full_frame_defaults", 720, 480, 3, clip_kind::y420, "", 0},
    {"odd_444_check_wide_stride", 37, 23, 5, clip_kind::y444, "--check", 1280},
    {"odd_420_tracks", 101, 57, 4, clip_kind::y420,
     "--a 0 --b 10 --c 9 --j 1 --vertical-a 2 --vertical-b 9 --horizontal 3 --scene-change-count 0", 128},
    {"single_frame_tracks_zero", 64, 48, 1, clip_kind::y420,
     "--a 0 --b 0 --c 0 --j 0 --vertical-a 0 --vertical-b 0 --horizontal 0 --scene-change-count 0", 0},
    {"raw_two_frames_tracks_ten", 16, 9, 2, clip_kind::raw,
     "--no-scene-change --a 10 --b 10 --c 10 --j 10 --vertical-a 10 --vertical-b 10 --horizontal 10", 17},
    {"raw_five_frames_no_line_passes", 159, 119, 5, clip_kind::raw, "--no-vertical --no-horizontal --check", 720},
    {"mono_widest_odd", 719, 31, 3, clip_kind::mono, "--no-horizontal --c 2", 720},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const clip_case& c, std::ostream* os) { *os << c.name; }

class module_output : public ::testing::TestWithParam<clip_case> {};

TEST_P(module_output, matches_the_native_build_byte_for_byte)
{
    REQUIRE_WINDOWS_BUILD();
    const clip_case& c = GetParam();
    const std::string input = prepare_native(c);
    const std::string output = work_path(std::string(c.name) + ".wine");
    const command_result r = run(under_wine("--plugin " + quoted(module_path()) + " " + run_options(c) + " " +
                                            quoted(input) + " " + quoted(output)));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(compare_files(work_path(std::string(c.name) + ".native"), output), "") << c.name;
}

INSTANTIATE_TEST_SUITE_P(clips, module_output, ::testing::ValuesIn(clip_cases),
                         [](const ::testing::TestParamInfo<clip_case>& i) { return std::string(i.param.name); });

// The editor's calls may arrive with the stack 4, 8 or 12 bytes off the 16-byte alignment GCC's
// code assumes; the entry points realign it, so nothing changes.
class misaligned_calls : public ::testing::TestWithParam<int> {};

TEST_P(misaligned_calls, leave_the_output_unchanged)
{
    REQUIRE_WINDOWS_BUILD();
    const int skew = GetParam();
    clip_case c = clip_cases[2];
    const std::string name = "skew_" + std::to_string(skew);
    c.name = name.c_str();
    const std::string input = prepare_native(c);
    const std::string output = work_path(name + ".wine");
    const command_result r =
        run(under_wine("--plugin " + quoted(module_path()) + " --stack-skew " + std::to_string(skew) + " " +
                       run_options(c) + " " + quoted(input) + " " + quoted(output)));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(compare_files(work_path(name + ".native"), output), "");
}

// These are the multiples of 4 below 16 other than 0, the offsets possible for a 32-bit stack that
// moves in 4-byte steps.
INSTANTIATE_TEST_SUITE_P(skews, misaligned_calls, ::testing::Values(4, 8, 12));

TEST(windows_program, filters_standard_input_to_standard_output_in_binary_mode)
{
    REQUIRE_WINDOWS_BUILD();
    clip_case c = clip_cases[4];  // raw: every byte value turns up, CR and LF included
    c.name = "pipe";
    const std::string input = prepare_native(c);
    const std::string output = work_path("pipe.wine");
    // The shell opens both files, so the program sees only its standard streams. In text mode the
    // Windows C runtime would write each LF as CR LF and change the size of the output.
    const command_result r = run(under_wine("--plugin " + quoted(module_path()) + " " + run_options(c) + " - - < " +
                                            quoted(input) + " > " + quoted(output)));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(compare_files(work_path("pipe.native"), output), "");
}

// quillfen.exe's own filter, on its fast path and on the plain passes, gives the same bits too.
TEST(windows_program, with_the_filter_linked_in_matches_the_native_build)
{
    REQUIRE_WINDOWS_BUILD();
    clip_case c = clip_cases[2];
    c.name = "linked";
    const std::string input = prepare_native(c);
    // No --plugin is given, so the program uses its built-in filter. One native result serves as
    // the reference for both rounds, which also ties the two paths to each other.
    for (const char* path : {"", "--plain "}) {
        const std::string output = work_path("linked.wine");
        const command_result r =
            run(under_wine(std::string(path) + run_options(c) + " " + quoted(input) + " " + quoted(output)));
        ASSERT_EQ(r.status, 0) << path << r.output;
        EXPECT_EQ(compare_files(work_path("linked.native"), output), "") << path;
    }
}

TEST(windows_program, refuses_a_module_it_cannot_use_with_one_line)
{
    REQUIRE_WINDOWS_BUILD();
    const std::string input = work_path("refused.in");
    write_clip(clip_cases[4], input);
    // The two modules fail at different steps: the first does not exist, while the second is a
    // real system library that loads but lacks the export.
    const struct {
        std::string module;
        const char* message;
    } cases[] = {
        {work_path("no-such-module.auf"), "cannot load the plug-in"},
        {"C:\\windows\\system32\\version.dll", "has no GetFilterTable export"},
    };
    for (const auto& k : cases) {
        const command_result r = run(under_wine("--plugin " + quoted(k.module) + " " + run_options(clip_cases[4]) +
                                                " " + quoted(input) + " " + quoted(work_path("refused.out"))));
        EXPECT_EQ(r.status, 1) << k.module << ": " << r.output;
        EXPECT_NE(r.output.find(k.message), std::string::npos) << r.output;
        // The first newline must also be the last character, which means exactly one line. Empty
        // output would pass here, since both sides would then be npos, but the search for the
        // message above rules that out.
        EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << "more than one line: " << r.output;
    }
}

// Runs natively, without the Windows build.
// Output = input is found by the files' identity (volume and file index), not by their names: every
// way of naming the input again is refused before anything is written, and the input keeps its bytes.
TEST(windows_program, refuses_the_input_as_output_however_it_is_named)
{
    REQUIRE_WINDOWS_BUILD();
    const std::string a = work_path("same-a.y4m");
    write_clip(clip_cases[2], a);
    const std::vector<uint8_t> clip = read_file(a);
    fs::remove(work_path("same-hard.y4m"));
    fs::remove(work_path("same-soft.y4m"));
    fs::create_hard_link(a, work_path("same-hard.y4m"));
    fs::create_symlink(a, work_path("same-soft.y4m"));
    const std::string device = [&] {
        std::string d = "\\\\?\\Z:" + a;  // wine's drive Z: is the root of the file system
        for (char& ch : d)
            if (ch == '/') ch = '\\';
        return d;
    }();
    const struct {
        const char* name;
        std::string args;
    } cases[] = {
        {"another spelling", quoted(a) + " " + quoted(work_path("./same-a.y4m"))},
        {"hard link", quoted(a) + " " + quoted(work_path("same-hard.y4m"))},
        {"symbolic link", quoted(work_path("same-soft.y4m")) + " " + quoted(a)},
        {"\\\\?\\ form", quoted(a) + " " + quoted(device)},
        {"standard input", "- " + quoted(a) + " < " + quoted(a)},
        {"standard output", quoted(a) + " - >> " + quoted(a)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const command_result r = run(under_wine("-q " + k.args));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("is the input"), std::string::npos) << r.output;
        EXPECT_EQ(read_file(a), clip) << "the input was not touched";
    }
    // Another file through standard output is no refusal.
    const std::string other = work_path("same-other.y4m");
    const command_result r = run(under_wine("-q " + quoted(a) + " - > " + quoted(other)));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_GT(read_file(other).size(), 0u);
}

// Runs natively, without the Windows build.
TEST(native_program, refuses_plugin_options_it_cannot_honour)
{
    const std::string input = work_path("native-refused.in");
    write_clip(clip_cases[4], input);
    const std::string files = " " + run_options(clip_cases[4]) + " " + quoted(input) + " " +
                              quoted(work_path("native-refused.out"));
    // The last case gives a plug-in and a bad skew together and expects the message about the
    // skew, so that value has to be checked before the plug-in is refused. Refused options exit
    // with 2, where a module that cannot be used exits with 1.
    const struct {
        std::string args;
        const char* message;
    } cases[] = {
        {"--plugin Quillfen.auf" + files, "loaded by the Windows build only"},
        {"--stack-skew 4" + files, "--stack-skew applies to --plugin only"},
        {"--plugin Quillfen.auf --stack-skew 6" + files, "--stack-skew takes 0, 4, 8 or 12"},
    };
    for (const auto& k : cases) {
        const command_result r = run(quoted(QF_NATIVE_QUILLFEN) + " " + k.args);
        EXPECT_EQ(r.status, 2) << k.args << ": " << r.output;
        EXPECT_NE(r.output.find(k.message), std::string::npos) << r.output;
    }
}

// ---- the module file ------------------------------------------------------------------------

struct pe_tables {
    std::string format;
    std::vector<std::string> exports;
    std::vector<std::string> imports;
};

// Reads the text of objdump -p line by line. The format and the DLL names are recognised by their
// labels, whose lengths are the 12 and 10 skipped below; export names are taken only while
// in_names is set.
pe_tables read_pe_tables(const std::string& path)
{
    pe_tables t;
    const command_result r = run(quoted(objdump()) + " -p " + quoted(path));
    EXPECT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    std::string line;
    bool in_names = false;
    while (std::getline(lines, line)) {
        const size_t fmt = line.find("file format ");
        if (fmt != std::string::npos) t.format = line.substr(fmt + 12);
        const size_t dll = line.find("DLL Name: ");
        if (dll != std::string::npos) t.imports.push_back(line.substr(dll + 10));
        if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
            in_names = true;
            // The heading itself contains a bracket followed by a space, so without this continue
            // it would be recorded as an export named Table.
            continue;
        }
        if (in_names) {
            const size_t close = line.find("] ");
            // The name table ends at the first line without a bracketed index, and later bracketed
            // lines are then ignored.
            if (line.find('[') == std::string::npos || close == std::string::npos) {
                in_names = false;
                continue;
            }
            t.exports.push_back(line.substr(close + 2));
        }
    }
    return t;
}

bool is_system_dll(std::string name)
{
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    static const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll",   "user32.dll",  "advapi32.dll",
                                                 "ntdll.dll",    "ucrtbase.dll", "shell32.dll", "ws2_32.dll"};
    return system.count(name) != 0 || name.rfind("api-ms-win-", 0) == 0;
}

TEST(module_file, exports_only_get_filter_table_and_imports_only_system_libraries)
{
    REQUIRE_WINDOWS_BUILD();
    const pe_tables t = read_pe_tables(module_path());
    EXPECT_EQ(t.format, "pei-i386");
    // Comparing the whole list makes an additional export fail the test as well as a missing one.
    EXPECT_EQ(t.exports, std::vector<std::string>{"GetFilterTable"});
    // An empty list would let the loop below pass without checking anything, for instance if
    // objdump's output were not recognised.
    EXPECT_FALSE(t.imports.empty());
    for (const std::string& dll : t.imports) EXPECT_TRUE(is_system_dll(dll)) << "imports " << dll;
}

TEST(module_file, program_imports_only_system_libraries)
{
    REQUIRE_WINDOWS_BUILD();
    const pe_tables t = read_pe_tables(windows_exe());
    EXPECT_EQ(t.format, "pei-i386");
    EXPECT_FALSE(t.imports.empty());
    for (const std::string& dll : t.imports) EXPECT_TRUE(is_system_dll(dll)) << "imports " << dll;
}

// The misaligned runs above pass as long as no code below the entry points keeps SIMD values on
// the stack; this catches a callback that stopped realigning before such code arrives. (The
// exported GetFilterTable only returns an address and needs no stack.)
TEST(module_file, callbacks_realign_the_stack_on_entry)
{
    REQUIRE_WINDOWS_BUILD();
    for (const char* symbol : {"_filter_proc", "_filter_init", "_filter_exit"}) {
        const command_result r =
            run(quoted(objdump()) + " -d --no-show-raw-insn --disassemble=" + symbol + " " + quoted(module_path()));
        ASSERT_EQ(r.status, 0) << r.output;
        const size_t start = r.output.find(std::string("<") + symbol + ">:");
        ASSERT_NE(start, std::string::npos) << symbol << " is not in the module's symbols";
        // The first four instructions: push %ebp; mov %esp,%ebp; and $0xfffffff0,%esp; ...
        std::istringstream body(r.output.substr(start));
        std::string line;
        std::getline(body, line);
        bool realigns = false;
        for (int i = 0; i < 4 && std::getline(body, line); ++i) {
            if (line.find("and") != std::string::npos && line.find("$0xfffffff0,%esp") != std::string::npos)
                realigns = true;
        }
        EXPECT_TRUE(realigns) << symbol << " does not realign the stack:\n" << r.output.substr(start, 400);
    }
}

// Every callback of the module does SSE2 arithmetic, so on a processor without SSE2 its DllMain
// declines to load it. What runs before that answer, DllMain and the static constructors, must
// hold no SSE instruction at all, or such a processor would fault before it could decline.
TEST(module_file, declines_to_load_without_sse2_before_any_sse_instruction)
{
    REQUIRE_WINDOWS_BUILD();
    const command_result r = run(quoted(objdump()) + " -d --no-show-raw-insn " + quoted(module_path()));
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    std::string line;
    std::string function;  // the function being read, when it is one that runs before DllMain answers
    bool dll_main_asks_cpuid = false;
    int functions = 0;
    while (std::getline(lines, line)) {
        if (line.size() > 2 && line.compare(line.size() - 2, 2, ">:") == 0) {
            const std::string name = line.substr(line.find('<') + 1, line.size() - line.find('<') - 3);
            const bool early = name == "_DllMain@12" || name.find("_GLOBAL__sub_I_") != std::string::npos;
            function = early ? name : std::string();
            functions += early ? 1 : 0;
            continue;
        }
        if (function.empty()) continue;
        EXPECT_EQ(line.find("%xmm"), std::string::npos) << function << " uses SSE: " << line;
        if (function == "_DllMain@12" && line.find("cpuid") != std::string::npos) dll_main_asks_cpuid = true;
    }
    EXPECT_GE(functions, 2) << "DllMain and at least one static constructor";
    EXPECT_TRUE(dll_main_asks_cpuid) << "DllMain does not look at the processor";
}

// ---- processor detection --------------------------------------------------------------------

// The value after "key: " on the line that starts with key, as an integer (decimal or 0x hex).
long report_value(const std::string& report, const std::string& key, size_t skip_words = 0)
{
    // Takes the first place where the key and colon occur, so a key must not also be the end of an
    // earlier one. A missing key gives -1.
    const size_t at = report.find(key + ": ");
    if (at == std::string::npos) return -1;
    std::istringstream in(report.substr(at + key.size() + 2));
    std::string word;
    for (size_t i = 0; i <= skip_words; ++i) in >> word;
    if (!word.empty() && word.back() == ',') word.pop_back();
    // Base 0 lets the prefix choose between decimal and hex. Text that does not start with a
    // number gives 0.
    return std::strtol(word.c_str(), nullptr, 0);
}

TEST(processor_detection, runs_under_wine_and_keeps_mxcsr)
{
    REQUIRE_WINDOWS_BUILD();
    const command_result r = run(under_wine("--cpu-info"));
    ASSERT_EQ(r.status, 0) << r.output;
    const long level = report_value(r.output, "cpu level");
    EXPECT_TRUE(level == 1 || level == 2) << r.output;
    EXPECT_EQ(report_value(r.output, "start-up level"), level) << r.output;
    EXPECT_NE(report_value(r.output, "cpu features") & 2, 0) << "the SSE probe failed: " << r.output;
    // The mxcsr line holds both values with one word between them, so they are words 0 and 2.
    const long before = report_value(r.output, "mxcsr", 0);
    const long after = report_value(r.output, "mxcsr", 2);
    // A missing line would give -1 for both values and make them equal, so the first must be shown
    // to be positive before the comparison means anything.
    EXPECT_GT(before, 0) << r.output;
    EXPECT_EQ(before, after) << r.output;

    // The same processor answers the native build, whose probes catch faults with signals where
    // the Windows build uses an exception handler.
    const command_result native = run(quoted(QF_NATIVE_QUILLFEN) + " --cpu-info");
    ASSERT_EQ(native.status, 0) << native.output;
    EXPECT_EQ(report_value(native.output, "cpu level"), level) << native.output;
    EXPECT_EQ(report_value(native.output, "cpu features"), report_value(r.output, "cpu features"))
        << native.output << r.output;
}

}  // namespace

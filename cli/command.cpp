// The command's top level: options, the run over files or pipes, the demo, and the exit status.
#include "cli/command.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>

#include "cli/plugin_module.h"
#include "cli/preview.h"
#include "cli/stream_io.h"
#include "cli/video_format.h"
#include "cpu/cpu.h"

namespace {

std::string past_the_end(int frame, int64_t frames)
{
    return "--preview: frame " + std::to_string(frame) + " is past the end of the clip (" + std::to_string(frames) +
           " frames, counted from 0)";
}

// The container an output's name asks for, by its extension (any case), or nullptr: quillfen writes
// Y4M only, and a Y4M stream in a file named for a container is a file no player reads.
const char* container_named(const std::string& path)
{
    static const struct {
        const char* extension;
        const char* container;
    } containers[] = {{"mkv", "Matroska"},      {"mka", "Matroska"},  {"webm", "WebM"},       {"mp4", "MP4"},
                      {"m4v", "MP4"},           {"mov", "QuickTime"}, {"avi", "AVI"},         {"mxf", "MXF"},
                      {"ts", "MPEG-TS"},        {"m2ts", "MPEG-TS"},  {"mts", "MPEG-TS"},     {"mpg", "MPEG"},
                      {"mpeg", "MPEG"},         {"vob", "DVD video"}, {"flv", "Flash video"}, {"wmv", "Windows Media"},
                      {"asf", "Windows Media"}, {"nut", "NUT"},       {"3gp", "3GP"},         {"dv", "DV"}};
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return nullptr;
    std::string ext = path.substr(dot + 1);
    for (char& ch : ext) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    for (const auto& c : containers)
        if (ext == c.extension) return c.container;
    return nullptr;
}

void refuse_container_output(const std::string& path)
{
    const char* container = container_named(path);
    if (container == nullptr) return;
    fail(2, "output '" + path + "' names a " + container +
                " file, but quillfen writes Y4M only: pipe it into ffmpeg, e.g. quillfen IN - | ffmpeg -i - -c:v "
                "ffv1 '" +
                path + "' (or write out.y4m)");
}

}  // namespace

run_result filter_files(const cli_options& o, const filter_source& source, int keep_frame)
{
    if (same_file(o.input, o.output)) {
        const std::string which = o.output == "-" ? "standard output" : "output '" + o.output + "'";
        const std::string input = o.input == "-" ? "input (standard input)" : "input file";
        fail(1, which + " is the " + input + "; write the result to another file");
    }
    refuse_container_output(o.output);
    // Before the input is read: standard input may be the same terminal, waiting for keys.
    refuse_terminal_output(o.output);
    refuse_terminal_input(o.input);

    byte_reader in;
    open_reader(in, o.input);
    video_format f;
    size_t header_bytes = 0;
    if (o.raw) {
        f.raw = true;
        f.w = o.raw_w;
        f.h = o.raw_h;
    } else {
        f = read_y4m_header(in);
        header_bytes = f.header_line.size() + 1;
    }
    check_frame_size(f);
    if (o.settings.check != 0 && f.chroma == chroma_layout::mono && !o.quiet)
        std::fputs(
            "quillfen: --check: the input has no colour (luma only), so there is no colour to mark; the "
            "output is the filtered picture\n",
            stderr);
    if (o.max_w != 0 && o.max_w < f.w)
        fail(2, "--max-w " + std::to_string(o.max_w) + " is smaller than the frame width " + std::to_string(f.w) +
                    " (see quillfen --help)");

    run_config config;
    config.settings = o.settings;
    config.threads = o.threads > 0 ? o.threads : default_thread_count();
    config.max_w = o.max_w;
    config.progress = !o.quiet && stderr_is_terminal();
    config.expected_frames = frames_in_file(o.input, f, header_bytes);
    // Only --preview asks for a frame beyond a clip whose length is known; say so before filtering.
    if (keep_frame >= 0 && config.expected_frames >= 0 && keep_frame >= config.expected_frames)
        fail(1, past_the_end(keep_frame, config.expected_frames));
    config.keep_frame = keep_frame;
    config.plain = o.plain;

    byte_writer out;
    open_writer(out, o.output);
    run_result r;
    try {
        r = filter_stream(source, f, in, out, config);
        close_writer(out);
        close_reader(in);
    } catch (...) {
        // Keep what was written; a second failure while closing changes nothing.
        try {
            close_writer(out);
        } catch (const cli_failure&) {}
        close_reader(in);
        throw;
    }
    // An interrupt after the input ended still ends the run as interrupted.
    if (r.interrupted || interrupt_requested())
        fail(interrupt_exit_status(), "interrupted: " + std::to_string(r.frames) + " frames were filtered and written");
    return r;
}

namespace {

// The picture is written last, over whatever file its path names: it must be neither the input nor
// the output, which may not exist yet.
void refuse_preview_over_a_stream(const cli_options& o)
{
    const std::string& p = o.preview_path;
    if (same_file(o.input, 0, p, -1))
        fail(1, "--preview: '" + p + "' is the input file; write the picture to another file");
    bool is_output = same_file(p, -1, o.output, 1);
    if (!is_output && o.output != "-") {
        std::error_code ea;
        std::error_code eb;
        const std::filesystem::path a = std::filesystem::weakly_canonical(p, ea);
        const std::filesystem::path b = std::filesystem::weakly_canonical(o.output, eb);
        is_output = !ea && !eb && a == b;
    }
    if (is_output) fail(1, "--preview: '" + p + "' is the output file; write the picture to another file");
    // It is written only after the whole clip: find out now whether it can be.
    if (!pictures_supported()) fail(1, "--preview: this build writes no pictures (it was built without libpng)");
    const std::string problem = file_write_problem(p);
    if (!problem.empty()) fail(1, "--preview: cannot write '" + p + "': " + problem);
}

void filter_command(const cli_options& o, const filter_source& source)
{
    if (o.preview) refuse_preview_over_a_stream(o);
    run_result r;
    try {
        r = filter_files(o, source, o.preview ? o.preview_frame : -1);
    } catch (cli_failure& e) {
        if (e.output_closed && o.quiet) e.message.clear();
        throw;
    }
    if (o.preview) {
        if (r.kept.index < 0) fail(1, past_the_end(o.preview_frame, r.frames));
        write_comparison_png(o.preview_path, r.kept, crop_rect{}, 2);
    }
}

// --cpu: the cap for this command's kernels, and for a plug-in module's through QUILLFEN_CPU (the
// module reads it when it starts). A set this processor does not run is refused, so a run never
// claims a set it did not use. The previous cap comes back when the command ends.
void set_cpu_variable(const char* value)
{
#if defined(_WIN32)
    _putenv_s("QUILLFEN_CPU", value != nullptr ? value : "");  // an empty value removes it
#else
    if (value != nullptr) {
        setenv("QUILLFEN_CPU", value, 1);
    } else {
        unsetenv("QUILLFEN_CPU");
    }
#endif
}

struct cpu_cap_scope {
    cpu_set previous = cpu_cap();
    bool set = false;
    bool had_variable = false;
    std::string variable;
    explicit cpu_cap_scope(int cap)
    {
        if (cap < 0) return;
        const cpu_set want = static_cast<cpu_set>(cap);
        if (want > cpu_machine_set())
            fail(1, std::string("--cpu ") + cpu_set_name(want) + ": this processor runs at most " +
                        cpu_set_name(cpu_machine_set()) + " (quillfen --cpu-info shows what was found)");
        const char* old = std::getenv("QUILLFEN_CPU");
        had_variable = old != nullptr;
        if (had_variable) variable = old;
        cpu_set_cap(want);
        set_cpu_variable(cpu_set_name(want));
        set = true;
    }
    ~cpu_cap_scope()
    {
        if (!set) return;
        cpu_set_cap(previous);
        set_cpu_variable(had_variable ? variable.c_str() : nullptr);
    }
    cpu_cap_scope(const cpu_cap_scope&) = delete;
    cpu_cap_scope& operator=(const cpu_cap_scope&) = delete;
};

}  // namespace

command_outcome run_command(const std::vector<std::string>& args, const filter_source& source)
{
    command_outcome outcome;
    try {
        cli_options o = parse_options(args);
        const cpu_cap_scope cap(o.cpu);
        if (o.help) {
            std::fputs(help_text(o.help_all).c_str(), stdout);
        } else if (o.version) {
            std::fputs(version_text().c_str(), stdout);
        } else if (o.cpu_info) {
            std::fputs(cpu_info_text().c_str(), stdout);
        } else {
            const filter_source chosen = o.plugin.empty() ? source : load_plugin_source(o.plugin, o.stack_skew);
            if (o.demo) {
                print_demo_report(run_demo(o, chosen), o.demo_dir);
            } else {
                filter_command(o, chosen);
            }
        }
        std::fflush(stdout);
    } catch (const cli_failure& e) {
        outcome.exit_code = e.exit_code;
        outcome.message = e.message;
    } catch (const std::bad_alloc&) {
        outcome.exit_code = 1;
        outcome.message = "out of memory";
    } catch (const std::exception& e) {
        outcome.exit_code = 1;
        outcome.message = e.what();
    }
    return outcome;
}

int run_quillfen(const std::vector<std::string>& args, const filter_source& source)
{
    command_outcome outcome = run_command(args, source);
    if (!outcome.message.empty()) std::fprintf(stderr, "quillfen: %s\n", outcome.message.c_str());
    return outcome.exit_code;
}

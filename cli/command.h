// The quillfen command as a library call, so tests run it without a process of its own.
#pragma once

#include <string>
#include <vector>

#include "cli/frame_runner.h"
#include "cli/options.h"

struct command_outcome {
    int exit_code = 0;
    std::string message;  // the one-line error, empty on success and on a quiet stop
};

// Runs quillfen with args (the program name left out) and the filter from source. Help, version
// and the demo's report go to standard output; nothing is printed on standard error.
command_outcome run_command(const std::vector<std::string>& args, const filter_source& source);

// run_command, then the error line "quillfen: ..." on standard error; returns the exit status.
int run_quillfen(const std::vector<std::string>& args, const filter_source& source);

// Filters o.input to o.output: the common path of every run, the demo included. Shows progress
// unless o.quiet or standard error is no terminal; an interrupted run fails once what was read is
// written.
run_result filter_files(const cli_options& o, const filter_source& source, int keep_frame);

struct demo_report {
    int frames = 0;
    double input_psnr = 0.0;             // luma PSNR of input.y4m against the dot-free reference, in dB
    double output_psnr = 0.0;            // the same for output.y4m
    double clean_changed_percent = 0.0;  // of the luma samples in the rows without dots, those the filter changed
    double frames_per_second = 0.0;
    int threads = 0;
    int shown_frame = 0;  // the frame compare.png shows, and its crop
    int crop_x = 0;
    int crop_y = 0;
};

struct demo_clip;

// One measured run of a made-up clip: writes it to o.demo_dir/input.y4m, filters that into
// output.y4m with o's settings (keep_frame as filter_files takes it) and fills the report's input
// and output PSNR, changed share and speed.
run_result filter_demo_clip(const cli_options& o, const filter_source& source, const demo_clip& clip, int keep_frame,
                            demo_report& report);

// quillfen demo (see the help text), without printing.
demo_report run_demo(const cli_options& o, const filter_source& source);
void print_demo_report(const demo_report& r, const std::string& dir);

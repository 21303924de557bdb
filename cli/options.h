// The command line of quillfen: settings of the filter, formats, threads and the demo.
#pragma once

#include <string>
#include <vector>

#include "state/settings.h"

struct cli_options {
    bool help = false;
    bool help_all = false;  // --help-all: the developer options too
    bool version = false;
    bool demo = false;
    std::string demo_dir = "quillfen-demo";
    int demo_frames = 30;

    std::string input;
    std::string output;
    quillfen_settings settings = default_settings();
    bool raw = false;
    int raw_w = 0;
    int raw_h = 0;
    int max_w = 0;    // row stride of the frame buffers; 0 means the frame width
    int threads = 0;  // 0 means default_thread_count()
    bool quiet = false;
    bool preview = false;
    int preview_frame = 0;
    std::string preview_path;
    std::string plugin;     // filter with this plug-in module's table instead of the linked-in filter
    int stack_skew = 0;     // misalign the stack of every call into the plug-in by this many bytes
    bool cpu_info = false;  // report the processor detection and stop
    int cpu = -1;           // --cpu: the highest vector set (a cpu_set) the kernels may use; -1: no cap
    bool plain = false;     // hidden: the plain passes instead of the fast path, for comparison
};

// Parses argv[1..argc); usage errors fail with exit code 2 and a line naming the option.
cli_options parse_options(const std::vector<std::string>& args);
// --help: what a user needs, each line at most 80 columns; help_text(true) (--help-all) adds the
// options for comparing and testing builds.
std::string help_text(bool all = false);
std::string version_text();
// Workers for a machine of this many processors: one each, less one in ten for reading and
// writing, at least one and at most max_thread_count.
int workers_for_processors(int processors);
// The processors this process may run on: its affinity where the system has one, else all.
int usable_processors();
// workers_for_processors(usable_processors()).
int default_thread_count();
constexpr int max_thread_count = 64;

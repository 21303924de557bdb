// How each setting changes the result, on made-up captures of different kinds: every setting at its
// default but one, over 0, 2, 8 and 10, and each switch turned off. Prints a Markdown table: per
// clip, the luma PSNR of the output against the dot-free picture (higher is closer) and, in
// brackets, the share of luma samples changed in the rows without any dots (detail touched for
// nothing: lower is better). tools/sweep-settings.sh runs it; the README holds its output, and a
// test keeps the two equal.
//
// usage: sweep_settings [FRAMES]   (default 60)
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/command.h"
#include "cli/demo_clip.h"
#include "cli/stream_io.h"
#include "state/settings.h"

namespace {

struct clip_kind {
    const char* name;
    demo_motion motion;
    demo_field_order order;
};

const clip_kind clip_kinds[] = {
    {"demo (mixed)", demo_motion::mixed, demo_field_order::top_first},
    {"still", demo_motion::still, demo_field_order::top_first},
    {"pan", demo_motion::pan, demo_field_order::top_first},
    {"fast motion", demo_motion::fast, demo_field_order::top_first},
    {"pan, bottom field first", demo_motion::pan, demo_field_order::bottom_first},
};

struct setting_row {
    std::string name;  // as the README names it
    std::vector<std::string> args;
};

// The rows, from the settings table: each level over 0, 2, 8 and 10, then each switch that is on by
// default turned off, and the two line reductions off together.
std::vector<setting_row> setting_rows()
{
    std::vector<setting_row> rows = {{"all at their defaults", {}}};
    for (const setting_description& d : setting_descriptions) {
        const std::string name = std::string(d.label) + " (`" + d.flag + "`)";
        if (d.kind == setting_kind::level) {
            for (const char* v : {"0", "2", "8", "10"}) rows.push_back({name, {d.flag, v}});
        } else if (d.default_value == 1) {
            rows.push_back({std::string(d.label) + " off (`" + d.flag + "`)", {d.flag}});
        }
    }
    rows.push_back(
        {"both line reductions off (`--no-vertical --no-horizontal`)", {"--no-vertical", "--no-horizontal"}});
    return rows;
}

std::string value_of(const setting_row& r)
{
    if (r.args.empty()) return "5, on";
    if (r.args.size() == 2 && r.args[1][0] >= '0' && r.args[1][0] <= '9') return r.args[1];
    return "off";
}

std::string figures(const demo_report& r)
{
    char cell[64];
    std::snprintf(cell, sizeof cell, "%.2f (%.3f %%)", r.output_psnr, r.clean_changed_percent);
    return cell;
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
    if (frames < 5 || frames > 3000) {
        std::fprintf(stderr, "usage: sweep_settings [FRAMES]   (5 to 3000, default 60)\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("quillfen-sweep-" + std::to_string(::getpid()));
    const std::vector<setting_row> rows = setting_rows();
    std::vector<std::vector<std::string>> cells(rows.size());
    std::vector<std::string> inputs;
    try {
        for (const clip_kind& k : clip_kinds) {
            const demo_clip clip = make_demo_clip(frames, k.order, 8, k.motion);
            for (size_t i = 0; i < rows.size(); ++i) {
                std::vector<std::string> args = {"demo", dir.string(), "-q"};
                args.insert(args.end(), rows[i].args.begin(), rows[i].args.end());
                demo_report report;
                filter_demo_clip(parse_options(args), linked_filter_source(), clip, -1, report);
                cells[i].push_back(figures(report));
                if (i == 0) {
                    char cell[32];
                    std::snprintf(cell, sizeof cell, "%.2f", report.input_psnr);
                    inputs.push_back(cell);
                }
            }
        }
    } catch (const cli_failure& e) {
        std::fprintf(stderr, "sweep_settings: %s\n", e.message.c_str());
        return 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);

    std::printf("| setting | value |");
    for (const clip_kind& k : clip_kinds) std::printf(" %s |", k.name);
    std::printf("\n|---|---|");
    for (size_t i = 0; i < std::size(clip_kinds); ++i) std::printf("---|");
    std::printf("\n| the input, unfiltered | |");
    for (const std::string& in : inputs) std::printf(" %s |", in.c_str());
    std::printf("\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        std::printf("| %s | %s |", rows[i].name.c_str(), value_of(rows[i]).c_str());
        for (const std::string& c : cells[i]) std::printf(" %s |", c.c_str());
        std::printf("\n");
    }
    return 0;
}

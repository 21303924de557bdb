// The demo: a clip with simulated dot crawl, filtered, with pictures and its luma PSNR.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/command.h"
#include "cli/demo_clip.h"
#include "cli/preview.h"
#include "cli/stream_io.h"
#include "cli/video_format.h"

namespace {

// Size of the compare.png crop before enlarging: 2x gives two 720 x 480 halves. It is as high as
// the panned scene, so it shows the scene's text.
constexpr int crop_w = 360;
constexpr int crop_h = demo_scene_rows;
// Crop positions tried are this many columns apart: in a clip 720 wide, x runs from 0 to 360,
// which makes 19 candidates.
constexpr int crop_step = 20;

// The size here has to agree with the frames of make_demo_clip, since write_input_clip takes its
// format from this line and not from the clip.
const char demo_header[] = "YUV4MPEG2 W720 H480 F30000:1001 It A10:11 C420jpeg";

// A running total that can span many rows or frames. Keeping the sum and the count apart weights
// each sample equally, so a clip's PSNR comes from its pooled error, not from an average of
// per-frame PSNRs.
struct squared_error {
    double sum = 0.0;
    size_t count = 0;
};

void add_luma_error(squared_error& e, const uint8_t* a, const uint8_t* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        e.sum += d * d;
    }
    e.count += n;
}

double psnr(const squared_error& e)
{
    // Identical pictures would divide by zero below, so they give infinity, as does an empty
    // total. Otherwise a mean squared error of 65.025 gives 65025 / 65.025 = 1000, which is 30 dB.
    if (e.count == 0 || e.sum == 0.0) return INFINITY;
    return 10.0 * std::log10(255.0 * 255.0 / (e.sum / static_cast<double>(e.count)));
}

// Whether the crop from column x holds the whole ball in both fields of the frame.
bool crop_holds_ball(int x, int frame)
{
    const int left = demo_ball_x(frame) - demo_ball_radius;
    const int right = demo_ball_x(frame) + 5 + demo_ball_radius;  // the second field is 4.5 columns on
    return left >= x && right < x + crop_w;
}

// The crop of the scene that holds the moving ball and where the input's luma strays furthest from
// the dot-free reference: where the dots are.
crop_rect dottiest_crop(const demo_clip& clip, int frame)
{
    // This leftmost crop is the answer when no candidate holds the whole ball.
    crop_rect best{0, demo_scene_top, crop_w, crop_h};
    // Below any real sum, so the first candidate that holds the ball is taken even if its error is
    // 0. The strict comparison later keeps the leftmost of equal candidates.
    double best_sum = -1.0;
    const uint8_t* in = clip.frames_420[frame].data();
    const uint8_t* ref = clip.reference_luma[frame].data();
    const int y = demo_scene_top;
    for (int x = 0; x + crop_w <= clip.w; x += crop_step) {
        if (!crop_holds_ball(x, frame)) continue;
        squared_error e;
        for (int r = y; r < y + crop_h; ++r) {
            // Luma comes first in a frame, one byte a pixel, so the same offset serves the 4:2:0
            // frame and the luma-only reference.
            size_t at = static_cast<size_t>(r) * clip.w + x;
            add_luma_error(e, in + at, ref + at, crop_w);
        }
        if (e.sum > best_sum) {
            best_sum = e.sum;
            best = crop_rect{x, y, crop_w, crop_h};
        }
    }
    return best;
}

void write_input_clip(const std::string& path, const demo_clip& clip)
{
    video_format f = parse_y4m_header(demo_header);
    byte_writer w;
    open_writer(w, path);
    write_stream_header(w, f);
    for (const std::vector<uint8_t>& frame : clip.frames_420) write_frame(w, f, frame);
    close_writer(w);
}

struct output_measures {
    squared_error error;       // the output's luma against the reference
    size_t clean_samples = 0;  // luma samples of the rows without chroma (and so without dots)
    size_t clean_changed = 0;  // those the filter changed
};

// The written output against the reference and, in the rows that have no dots, against the input.
output_measures measure_output(const std::string& path, const demo_clip& clip)
{
    byte_reader r;
    open_reader(r, path);
    video_format f = read_y4m_header(r);
    output_measures m;
    std::vector<uint8_t> frame;
    std::string line;
    const size_t clean_from = static_cast<size_t>(demo_clean_top) * clip.w;
    const size_t luma = static_cast<size_t>(clip.w) * clip.h;
    for (int n = 0; n < clip.frames; ++n) {
        if (read_frame(r, f, n, frame, line) != frame_read::frame) fail(1, "the demo's output ended early");
        add_luma_error(m.error, frame.data(), clip.reference_luma[n].data(), luma);
        for (size_t i = clean_from; i < luma; ++i) m.clean_changed += frame[i] != clip.frames_420[n][i] ? 1 : 0;
        m.clean_samples += luma - clean_from;
    }
    close_reader(r);
    return m;
}

// The diagnostic picture's legend, its swatches in the colours the check display gives, over a
// middle grey.
picture_labels check_labels()
{
    picture_labels l;
    l.left = "INPUT";
    l.right = "CHECK";
    const int16_t grey = 1800;
    l.legend = {
        {{PIXEL_YC{grey, 0, 0}}, "GREY: NO DOT CANDIDATE, NOT REPAIRED"},
        {{PIXEL_YC{grey, 2047, 0}}, "BLUE: DOT REPAIRED FROM FRAMES N-1, N+1"},
        {{PIXEL_YC{grey, 0, 2047}}, "RED: DOT REPAIRED FROM N-2, N-1 OR N+1, N+2"},
        {{PIXEL_YC{1200, -600, 1400}, PIXEL_YC{2400, 900, -700}, PIXEL_YC{1000, 1200, 300}},
         "OWN COLOURS: CANDIDATE LEFT AS IT WAS"},
    };
    return l;
}

}  // namespace

run_result filter_demo_clip(const cli_options& o, const filter_source& source, const demo_clip& clip, int keep_frame,
                            demo_report& report)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(o.demo_dir, ec);
    if (ec) fail(1, "cannot make the demo folder '" + o.demo_dir + "': " + ec.message());
    const std::string input = (fs::path(o.demo_dir) / "input.y4m").string();
    const std::string output = (fs::path(o.demo_dir) / "output.y4m").string();
    write_input_clip(input, clip);

    cli_options run = o;
    run.demo = false;
    run.input = input;
    run.output = output;
    report.frames = clip.frames;
    report.threads = o.threads > 0 ? o.threads : default_thread_count();
    run_result r = filter_files(run, source, keep_frame);
    report.frames_per_second = r.seconds > 0.0 ? r.frames / r.seconds : 0.0;

    squared_error before;
    for (int n = 0; n < clip.frames; ++n)
        add_luma_error(before, clip.frames_420[n].data(), clip.reference_luma[n].data(),
                       static_cast<size_t>(clip.w) * clip.h);
    report.input_psnr = psnr(before);
    const output_measures m = measure_output(output, clip);
    report.output_psnr = psnr(m.error);
    report.clean_changed_percent =
        m.clean_samples > 0 ? 100.0 * static_cast<double>(m.clean_changed) / static_cast<double>(m.clean_samples) : 0.0;
    return r;
}

demo_report run_demo(const cli_options& o, const filter_source& source)
{
    namespace fs = std::filesystem;
    demo_clip clip = make_demo_clip(o.demo_frames);
    const std::string picture = (fs::path(o.demo_dir) / "compare.png").string();
    const std::string check_output = (fs::path(o.demo_dir) / "check.y4m").string();
    const std::string check_picture = (fs::path(o.demo_dir) / "check.png").string();

    demo_report report;
    report.shown_frame = clip.frames / 2;
    run_result r = filter_demo_clip(o, source, clip, report.shown_frame, report);

    crop_rect crop = dottiest_crop(clip, report.shown_frame);
    report.crop_x = crop.x;
    report.crop_y = crop.y;
    write_comparison_png(picture, r.kept, crop, 2);

    // The same clip once more with the diagnostic display, for its picture.
    cli_options check_run = o;
    check_run.demo = false;
    check_run.input = (fs::path(o.demo_dir) / "input.y4m").string();
    check_run.output = check_output;
    check_run.settings.check = 1;
    run_result checked = filter_files(check_run, source, report.shown_frame);
    write_comparison_png(check_picture, checked.kept, crop, 2, check_labels());
    return report;
}

void print_demo_report(const demo_report& r, const std::string& dir)
{
    std::printf("quillfen demo: %d frames of 720 x 480 with simulated dot crawl, in %s\n", r.frames, dir.c_str());
    std::printf("  luma PSNR against the dot-free picture: input %.2f dB, output %.2f dB\n", r.input_psnr,
                r.output_psnr);
    std::printf("  rows without dots (%d to 479: grey steps, frame counter): %.3f%% of luma samples changed\n",
                demo_clean_top, r.clean_changed_percent);
    std::printf("  speed: %.1f frames/s (%d threads)\n", r.frames_per_second, r.threads);
    std::printf("  compare.png: frame %d at x %d, y %d, input (left) beside output (right) at 2x\n", r.shown_frame,
                r.crop_x, r.crop_y);
    std::printf("  check.png: the same beside the --check display (check.y4m), with its legend\n");
}

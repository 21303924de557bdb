// The real filter through the command: untouched input, threads, strides, raw frames against the
// pipeline's test host, the services the host gives the filter, pictures and the demo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include "cli/bitmap_font.h"
#include "cli/editor_host.h"
#include "cli/demo_clip.h"
#include "cli/preview.h"
#include "cli/video_format.h"
#include "cli_test_support.h"
#include "cpu/cpu.h"
#include "pipeline/pipeline.h"
#include "state/filter_state.h"
#include "tests/support/test_host.h"

namespace {

// Builds small synthetic clips as bytes, writes them to a scratch directory, sends them through
// the command with run() and compares what comes back, byte for byte where an exact answer is
// known. Expected bytes come from the input itself, from a second run with other options, or from
// the pipeline run directly on the same pixels. Where the host's own behaviour is in question, a
// filter_source swaps in another filter table or bind function; the probe filter reports through
// the global probe_log, which has to be cleared before each run. The demo test calls run_demo
// directly instead.
TEST(filter_run, an_input_the_filter_leaves_alone_comes_back_byte_for_byte)
{
    // A still picture: nothing moves, so nothing is repaired, and every conversion must undo itself.
    std::string dir = scratch_dir();
    // The fixed seed keeps the picture the same on every run. The bytes span 0 to 255, not just 16
    // to 235, so the conversions must also be reversible outside the nominal video range.
    std::mt19937 rng(3);
    std::vector<uint8_t> still(3 * 32 * 24);
    for (uint8_t& v : still) v = static_cast<uint8_t>(rng());
    // The three planes of 24 rows lie one after another in still, and the frame number is ignored,
    // so all six frames are identical.
    bytes in = make_y4m("YUV4MPEG2 W32 H24 F30000:1001 C444", 32, 24, 32, 24, 6,
                        [&](int p, int, int r, int c) { return still[(p * 24 + r) * 32 + c]; });
    write_file(dir + "/in.y4m", in);
    command_outcome r = run({"-q", dir + "/in.y4m", dir + "/out.y4m"});
    ASSERT_EQ(r.exit_code, 0) << r.message;
    EXPECT_EQ(read_file(dir + "/out.y4m"), in);
}

TEST(filter_run, every_thread_count_and_stride_gives_the_same_bytes)
{
    std::string dir = scratch_dir();
    bytes in = dotted_y4m(40, 30, 12);
    write_file(dir + "/in.y4m", in);
    ASSERT_EQ(run({"-q", "--threads", "1", dir + "/in.y4m", dir + "/t1.y4m"}).exit_code, 0);
    bytes one = read_file(dir + "/t1.y4m");
    ASSERT_EQ(one.size(), in.size());
    EXPECT_NE(one, in) << "the clip should give the filter something to do";
    for (std::vector<std::string> extra :
         {std::vector<std::string>{"--threads", "2"}, {"--threads", "7"}, {"--threads", "3", "--max-w", "57"}}) {
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(dir + "/in.y4m");
        args.push_back(dir + "/tn.y4m");
        command_outcome r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.message;
        EXPECT_EQ(read_file(dir + "/tn.y4m"), one) << extra[0] << " " << extra[1];
    }
}

// What 0 does for A, as the README words it: the repair from the neighbouring frames replaces nothing,
// so with both line reductions off the clip comes back as it was; with them on it does not.
TEST(filter_run, a_at_0_leaves_only_the_line_reductions_acting)
{
    std::string dir = scratch_dir();
    bytes in = dotted_y4m(40, 30, 8);
    write_file(dir + "/in.y4m", in);
    const auto output = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "-q");
        args.push_back(dir + "/in.y4m");
        args.push_back(dir + "/out.y4m");
        command_outcome r = run(args);
        EXPECT_EQ(r.exit_code, 0) << r.message;
        return read_file(dir + "/out.y4m");
    };
    EXPECT_EQ(output({"--a", "0", "--no-vertical", "--no-horizontal"}), in);
    EXPECT_NE(output({"--no-vertical", "--no-horizontal"}), in) << "the repair alone has work to do here";
    EXPECT_NE(output({"--a", "0"}), in) << "the line reductions act at A 0";
}

TEST(filter_run, every_kernel_set_gives_the_same_bytes)
{
    const cpu_set cap_before = cpu_cap();
    std::string dir = scratch_dir();
    bytes in = dotted_y4m(48, 34, 8);
    write_file(dir + "/in.y4m", in);
    ASSERT_EQ(run({"-q", dir + "/in.y4m", dir + "/best.y4m"}).exit_code, 0);
    const bytes best = read_file(dir + "/best.y4m");
    EXPECT_NE(best, in) << "the clip should give the filter something to do";
    for (int32_t s = cpu_set_c; s <= cpu_machine_set(); ++s) {
        const char* name = cpu_set_name(static_cast<cpu_set>(s));
        for (const char* how : {"--threads=3", "--plain"}) {
            command_outcome r = run({"-q", "--cpu", name, how, dir + "/in.y4m", dir + "/set.y4m"});
            ASSERT_EQ(r.exit_code, 0) << name << " " << r.message;
            EXPECT_EQ(read_file(dir + "/set.y4m"), best) << name << " " << how;
        }
    }
    EXPECT_EQ(cpu_cap(), cap_before) << "the command's cap ends with the command";
    command_outcome bad = run({"-q", "--cpu", "sse3", dir + "/in.y4m", dir + "/set.y4m"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(bad.message, "--cpu takes c, sse2 or avx2, not 'sse3' (see quillfen --help)");
    if (cpu_machine_set() < cpu_set_avx2) {
        command_outcome beyond = run({"-q", "--cpu", "avx2", dir + "/in.y4m", dir + "/set.y4m"});
        EXPECT_EQ(beyond.exit_code, 1);
        EXPECT_NE(beyond.message.find("this processor runs at most"), std::string::npos) << beyond.message;
    }
}

// The output is converted as the filter finishes its rows; the plain path reports none and is
// converted whole once each frame is done. Both give the same bytes in every layout, odd sizes
// (a last block row of one pixel row) included.
TEST(filter_run, rows_converted_as_they_are_finished_match_whole_frames)
{
    std::string dir = scratch_dir();
    struct layout {
        const char* tag;
        int w, h, cw, ch;
    };
    for (const layout& l :
         {layout{"C420jpeg", 40, 31, 20, 16}, layout{"C420jpeg", 37, 30, 19, 15}, layout{"C422", 38, 24, 19, 24},
          layout{"C444", 33, 20, 33, 20}, layout{"Cmono", 36, 22, 0, 0}}) {
        SCOPED_TRACE(std::string(l.tag) + " " + std::to_string(l.w) + "x" + std::to_string(l.h));
        const std::string header = "YUV4MPEG2 W" + std::to_string(l.w) + " H" + std::to_string(l.h) + " F25:1 " + l.tag;
        bytes in = make_y4m(header, l.w, l.h, l.cw, l.ch, 6, [&](int plane, int n, int r, int c) -> uint8_t {
            if (plane == 0) {
                const bool edge = ((c + 2 * n) / 6 + r / 8) % 3 == 0;
                return static_cast<uint8_t>(60 + (c * 3 + r * 2 + n * 4) % 120 +
                                            (edge ? (((r + c + n) & 1) ? 18 : -18) : 0));
            }
            const int moving = (c * 2 + n * 3) % 40;
            return static_cast<uint8_t>(plane == 1 ? 90 + moving * 2 : 170 - moving);
        });
        write_file(dir + "/in.y4m", in);
        for (const char* path : {"fast", "plain"}) {
            std::vector<std::string> args = {"-q", "--threads", "2", dir + "/in.y4m", dir + "/" + path + ".y4m"};
            if (std::string(path) == "plain") args.insert(args.begin(), "--plain");
            command_outcome r = run(args);
            ASSERT_EQ(r.exit_code, 0) << r.message;
        }
        const bytes fast = read_file(dir + "/fast.y4m");
        EXPECT_NE(fast, in) << "the clip should give the filter something to do";
        EXPECT_EQ(fast, read_file(dir + "/plain.y4m"));
    }
}

// Makes a moving host-format pixel whose dots flip sign each frame. At row 0, column 0 the luma is
// 700 - 260 = 440 in frame 0 and 700 + 37 * 2 + 260 = 1034 in frame 1. Cr depends on the column
// alone, so that channel stays still while the others move.
PIXEL_YC raw_pixel(int32_t n, int32_t r, int32_t c)
{
    bool dots = ((c + n) / 5 + r / 4) % 3 == 0;
    int16_t dot = static_cast<int16_t>(dots ? (((r + c + n) & 1) ? 260 : -260) : 0);
    return PIXEL_YC{static_cast<int16_t>(700 + 37 * ((c * 3 + r + 2 * n) % 50) + dot),
                    static_cast<int16_t>(-400 + 23 * ((c + 3 * n) % 30)), static_cast<int16_t>(300 - 19 * (c % 25))};
}

// Lays pixels out as the raw format has them: y, cb, cr, each 16 bits with the low byte first, 6
// bytes a pixel, whatever the byte order of the machine.
bytes raw_bytes(const std::vector<PIXEL_YC>& pixels)
{
    bytes b;
    for (const PIXEL_YC& p : pixels)
        for (int16_t v : {p.y, p.cb, p.cr}) {
            // Going through uint16_t gives negative values their two's complement bytes: -400 is
            // 0xFE70 and is stored as 70 FE.
            b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
            b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        }
    return b;
}

// Raw frames through the command give exactly what the pipeline's own test host gives, for short
// clips (where the clip-end rules decide everything) and longer ones.
TEST(filter_run, raw_frames_match_the_test_host)
{
    std::string dir = scratch_dir();
    constexpr int w = 24;
    constexpr int h = 16;
    for (int frame_n : {1, 2, 3, 4, 7}) {
        test_clip clip = make_clip(w, h, w + 5, frame_n, raw_pixel);
        test_host host;
        init_test_host(host, clip);
        filter_state st;
        start_filter_record(st, cpu_best_set());
        std::vector<std::vector<PIXEL_YC>> expected = run_clip(host, st);
        filter_exit_state(st);

        bytes in;
        bytes want;
        for (int n = 0; n < frame_n; ++n) {
            bytes f = raw_bytes(visible_pixels(clip.frames[n].pixels.data(), w, h, w + 5));
            in.insert(in.end(), f.begin(), f.end());
            bytes e = raw_bytes(expected[n]);
            want.insert(want.end(), e.begin(), e.end());
        }
        write_file(dir + "/in.raw", in);
        command_outcome r = run({"-q", "--raw", "24x16", "--threads", "3", dir + "/in.raw", dir + "/out.raw"});
        ASSERT_EQ(r.exit_code, 0) << r.message;
        EXPECT_EQ(read_file(dir + "/out.raw"), want) << frame_n << " frames";
    }
}

// A stand-in filter that looks at what the host hands it: the length it is told, the frames the
// cache returns and their stride. Frame k of the probe clip holds k in the luma of every pixel
// and its row number in cb.
struct probe_record {
    int frame = 0;
    int frame_n = 0;
    int fetched[4] = {0, 0, 0, 0};  // luma of pixel (1, 0) of the frames n-2, n-1, n+1, n+2
    // Turns false once a fetched frame has a wrong row number at a checked position, which means
    // its stride is not max_w.
    bool rows_ok = true;
};
// Filled by probe_proc and read after run() returns. The test takes entry n to be frame n, so the
// calls have to arrive one at a time and in frame order.
std::vector<probe_record> probe_log;

int QF_CDECL probe_proc(FILTER* fp, FILTER_PROC_INFO* fpip)
{
    probe_record rec;
    rec.frame = fpip->frame;
    rec.frame_n = fpip->frame_n;
    fp->exfunc->set_ycp_filtering_cache_size(fp, fpip->max_w, fpip->max_h, 5, 0);
    const int ks[4] = {fpip->frame - 2, fpip->frame - 1, fpip->frame + 1, fpip->frame + 2};
    for (int i = 0; i < 4; ++i) {
        PIXEL_YC* f = fp->exfunc->get_ycp_filtering_cache_ex(fp, fpip->editp, ks[i], nullptr, nullptr);
        rec.fetched[i] = f == nullptr ? -100 : f[fpip->max_w].y;
        if (f != nullptr) rec.rows_ok = rec.rows_ok && f[fpip->max_w].cb == 1 && f[2 * fpip->max_w + 3].cb == 2;
    }
    probe_log.push_back(rec);
    // The result is the frame ycp_edit points at on return.
    for (int r = 0; r < fpip->h; ++r)
        for (int c = 0; c < fpip->w; ++c)
            fpip->ycp_temp[r * fpip->max_w + c] = PIXEL_YC{static_cast<int16_t>(fpip->frame + 1000), 0, 0};
    std::swap(fpip->ycp_edit, fpip->ycp_temp);
    return 1;
}

FILTER_DLL* QF_STDCALL probe_table()
{
    // Built once on the first call and kept until the program ends, so the returned pointer stays
    // valid. The braces zero the fields not set here, func_init included.
    static FILTER_DLL t = [] {
        FILTER_DLL d{};
        d.track_n = 8;
        d.check_n = 4;
        d.func_proc = &probe_proc;
        return d;
    }();
    return &t;
}

TEST(filter_run, the_host_tells_the_driver_what_the_true_length_would)
{
    std::string dir = scratch_dir();
    static const editor_module probe_module{&probe_table};
    filter_source probe;
    probe.module = &probe_module;
    for (int frame_n = 1; frame_n <= 8; ++frame_n) {
        bytes in;
        for (int n = 0; n < frame_n; ++n)
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c) {
                    bytes px = raw_bytes({PIXEL_YC{static_cast<int16_t>(n), static_cast<int16_t>(r), 0}});
                    in.insert(in.end(), px.begin(), px.end());
                }
        write_file(dir + "/in.raw", in);
        probe_log.clear();
        command_outcome res = run({"-q", "--raw", "4x3", "--max-w", "9", dir + "/in.raw", dir + "/out.raw"}, probe);
        ASSERT_EQ(res.exit_code, 0) << res.message;
        ASSERT_EQ(static_cast<int>(probe_log.size()), frame_n);
        for (int n = 0; n < frame_n; ++n) {
            const probe_record& p = probe_log[n];
            SCOPED_TRACE("clip of " + std::to_string(frame_n) + ", frame " + std::to_string(n));
            EXPECT_EQ(p.frame, n);
            EXPECT_EQ(n + 1 >= p.frame_n, n + 1 >= frame_n);
            EXPECT_EQ(n + 2 >= p.frame_n, n + 2 >= frame_n);
            EXPECT_TRUE(p.frame_n >= 4 || p.frame_n == frame_n) << p.frame_n;
            const int ks[4] = {n - 2, n - 1, n + 1, n + 2};
            for (int i = 0; i < 4; ++i) EXPECT_EQ(p.fetched[i], std::clamp(ks[i], 0, frame_n - 1)) << "frame " << ks[i];
            EXPECT_TRUE(p.rows_ok);
        }
        bytes out = read_file(dir + "/out.raw");
        ASSERT_EQ(out.size(), in.size());
        EXPECT_EQ(out[0] | (out[1] << 8), 1000);
        EXPECT_EQ(out[out.size() - 6] | (out[out.size() - 5] << 8), 1000 + frame_n - 1);
    }
}

int QF_CDECL refuse_to_start(FILTER*) { return 0; }

FILTER_DLL* QF_STDCALL failing_start_table()
{
    static FILTER_DLL t = [] {
        FILTER_DLL d = *identity_source().module->get_table();
        d.func_init = &refuse_to_start;
        return d;
    }();
    return &t;
}

// An allocator that always fails, so the filter's start-up does.
void* no_memory(size_t) { return nullptr; }

TEST(filter_run, a_filter_that_cannot_start_is_an_error_before_any_output)
{
    std::string dir = scratch_dir();
    write_file(dir + "/in.y4m", dotted_y4m(16, 8, 5));
    static const editor_module failing_module{&failing_start_table};
    filter_source init_fails;
    init_fails.module = &failing_module;
    filter_source no_buffers = real_source();
    no_buffers.allocate = &no_memory;
    struct {
        const char* name;
        filter_source source;
        const char* message;
    } cases[] = {
        {"func_init returns 0", init_fails, "cannot start the filter: its start-up reported a failure"},
        {"no work buffers", no_buffers, "cannot start the filter: its work buffers could not be allocated"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        command_outcome r = run({"-q", "--threads", "3", dir + "/in.y4m", dir + "/out.y4m"}, k.source);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.message, k.message);
        EXPECT_TRUE(read_file(dir + "/out.y4m").empty());
    }
}

// Reads a big-endian number, as PNG stores them. The casts come before the shifts so that a top
// byte of 128 or more does not overflow int. The caller must make sure that four bytes exist at
// the offset.
uint32_t png_u32(const bytes& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

TEST(filter_run, preview_shows_input_beside_output_at_twice_the_size)
{
    std::string dir = scratch_dir();
    write_file(dir + "/in.y4m", dotted_y4m(40, 30, 6));
    command_outcome r = run({"-q", "--preview", "3:" + dir + "/p.png", dir + "/in.y4m", dir + "/out.y4m"});
    ASSERT_EQ(r.exit_code, 0) << r.message;
    bytes png = read_file(dir + "/p.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(bytes(png.begin() + 1, png.begin() + 4), (bytes{'P', 'N', 'G'}));
    EXPECT_EQ(png_u32(png, 16), 2u * 40 * 2 + 8);         // two halves and the gap between them
    EXPECT_EQ(png_u32(png, 20), label_band_h + 2u * 30);  // their labels above them

    // The halves are the input and the result, each pixel doubled.
    frame_pair pair;
    pair.index = 0;
    pair.w = 2;
    pair.h = 1;
    pair.input = {PIXEL_YC{luma_to_host(235), 0, 0}, PIXEL_YC{luma_to_host(16), 0, 0}};
    pair.output = {PIXEL_YC{luma_to_host(16), 0, 0}, PIXEL_YC{luma_to_host(235), 0, 0}};
    int pw = 0;
    int ph = 0;
    bytes rgb = comparison_rgb(pair, crop_rect{}, 2, pw, ph);
    ASSERT_EQ(pw, 16);
    ASSERT_EQ(ph, label_band_h + 2);
    auto red = [&](int x, int y) { return rgb[(static_cast<size_t>(y + label_band_h) * pw + x) * 3]; };
    EXPECT_EQ(red(0, 0), 255);
    EXPECT_EQ(red(1, 1), 255);
    EXPECT_EQ(red(2, 0), 0);
    EXPECT_EQ(red(12, 1), 0);
    EXPECT_EQ(red(15, 0), 255);
}

// Each half's label is written into the band above it, and a legend line below the halves shows
// its swatch in the picture's own colours, then its text.
TEST(filter_run, pictures_carry_their_labels_and_legend)
{
    frame_pair pair;
    pair.index = 0;
    pair.w = 40;
    pair.h = 4;
    pair.input.assign(40 * 4, PIXEL_YC{luma_to_host(16), 0, 0});
    pair.output = pair.input;
    picture_labels labels;
    labels.left = "I";
    labels.right = "-";
    labels.legend = {{{PIXEL_YC{luma_to_host(235), 0, 0}}, "I"}};
    int pw = 0;
    int ph = 0;
    bytes rgb = comparison_rgb(pair, crop_rect{}, 1, pw, ph, labels);
    ASSERT_EQ(pw, 2 * 40 + 8);
    ASSERT_EQ(ph, label_band_h + 4 + legend_line_h);
    auto at = [&](int x, int y) { return rgb[(static_cast<size_t>(y) * pw + x) * 3]; };
    const int m = (label_band_h - 2 * glyph_h) / 2;  // the text's margin; glyphs at twice their size
    // "I": its top row inks columns 1 to 3 of 5. "-": its fourth row alone.
    EXPECT_GT(at(m + 2, m), 200) << "the I's top bar";
    EXPECT_EQ(at(m, m), 32) << "left of the I's top bar";
    const int right = 40 + 8 + m;
    EXPECT_GT(at(right, m + 2 * 3), 200) << "the dash";
    EXPECT_EQ(at(right, m), 32) << "above the dash";
    // The legend: a white swatch, then the I after it.
    const int legend_y = label_band_h + 4 + m;
    EXPECT_EQ(at(m, legend_y), 255) << "the swatch";
    EXPECT_EQ(at(m + 36 + m + 2, legend_y + 1), 230) << "the legend's text";
}

TEST(demo, output_is_closer_to_the_dot_free_picture_than_input)
{
    cli_options o;
    o.demo = true;
    o.demo_dir = scratch_dir();
    o.demo_frames = 4;
    o.quiet = true;
    demo_report rep = run_demo(o, real_source());
    EXPECT_EQ(rep.frames, 4);
    EXPECT_GT(rep.output_psnr, rep.input_psnr + 1.0);
    // The rows without dots are left nearly alone: only the changing frame counter may draw a repair.
    EXPECT_GE(rep.clean_changed_percent, 0.0);
    EXPECT_LT(rep.clean_changed_percent, 1.0);
    for (const char* f : {"input.y4m", "output.y4m", "compare.png", "check.y4m", "check.png"})
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(o.demo_dir) / f)) << f;
    bytes png = read_file(o.demo_dir + "/compare.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png_u32(png, 16), 2u * 360 * 2 + 8);
    EXPECT_EQ(png_u32(png, 20), label_band_h + 2u * 240);
    // The diagnostic picture: the same crop, and its legend of four colours below.
    bytes check = read_file(o.demo_dir + "/check.png");
    ASSERT_GT(check.size(), 24u);
    EXPECT_EQ(png_u32(check, 16), 2u * 360 * 2 + 8);
    EXPECT_EQ(png_u32(check, 20), label_band_h + 2u * 240 + 4 * legend_line_h);
    EXPECT_NE(read_file(o.demo_dir + "/check.y4m"), read_file(o.demo_dir + "/output.y4m"));
    // The picture shows the scene's rows and the moving ball.
    EXPECT_EQ(rep.crop_y, demo_scene_top);
    EXPECT_LE(rep.crop_x, demo_ball_x(rep.shown_frame) - demo_ball_radius);
    EXPECT_GT(rep.crop_x + 360, demo_ball_x(rep.shown_frame) + demo_ball_radius);
}

// The clip as a Y4M stream with the given interlacing tag.
bytes clip_y4m(const demo_clip& c, const std::string& interlacing)
{
    const std::string header = "YUV4MPEG2 W720 H480 F30000:1001 " + interlacing + " A10:11 C420jpeg\n";
    bytes out(header.begin(), header.end());
    for (const std::vector<uint8_t>& frame : c.frames_420) {
        const std::string line = "FRAME\n";
        out.insert(out.end(), line.begin(), line.end());
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// Luma PSNR of a stream's frames (header and FRAME lines as clip_y4m writes them) against the
// clip's dot-free luma.
double luma_psnr(const bytes& stream, const demo_clip& c)
{
    size_t at = static_cast<size_t>(std::find(stream.begin(), stream.end(), '\n') - stream.begin()) + 1;
    const size_t luma = static_cast<size_t>(c.w) * c.h;
    double sum = 0.0;
    for (int n = 0; n < c.frames; ++n) {
        at += 6;  // "FRAME\n"
        for (size_t i = 0; i < luma; ++i) {
            const double d = double(stream[at + i]) - double(c.reference_luma[n][i]);
            sum += d * d;
        }
        at += c.frames_420[n].size();
    }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / (double(luma) * c.frames)));
}

// Woven frames are filtered alike whichever field was taken first: the same scene captured top
// first and bottom first gains the same, and the field order tag changes no output byte.
TEST(demo, the_gain_does_not_depend_on_the_field_order)
{
    const std::string dir = scratch_dir();
    const int frames = 6;
    const demo_clip top = make_demo_clip(frames, demo_field_order::top_first);
    const demo_clip bottom = make_demo_clip(frames, demo_field_order::bottom_first);
    ASSERT_NE(top.frames_420[0], bottom.frames_420[0]);
    write_file(dir + "/top.y4m", clip_y4m(top, "It"));
    write_file(dir + "/top-tagged-bottom.y4m", clip_y4m(top, "Ib"));
    write_file(dir + "/bottom.y4m", clip_y4m(bottom, "Ib"));
    for (const char* name : {"top", "top-tagged-bottom", "bottom"})
        ASSERT_EQ(run({"-q", dir + "/" + name + ".y4m", dir + "/" + name + "-out.y4m"}).exit_code, 0) << name;

    const bytes top_out = read_file(dir + "/top-out.y4m");
    const bytes retagged_out = read_file(dir + "/top-tagged-bottom-out.y4m");
    const size_t header = static_cast<size_t>(std::find(top_out.begin(), top_out.end(), '\n') - top_out.begin());
    ASSERT_EQ(top_out.size(), retagged_out.size());
    EXPECT_TRUE(std::equal(top_out.begin() + header, top_out.end(), retagged_out.begin() + header));

    const double top_gain = luma_psnr(top_out, top) - luma_psnr(clip_y4m(top, "It"), top);
    const double bottom_gain = luma_psnr(read_file(dir + "/bottom-out.y4m"), bottom) -
                               luma_psnr(clip_y4m(bottom, "Ib"), bottom);
    EXPECT_GT(top_gain, 3.0);
    EXPECT_NEAR(top_gain, bottom_gain, 0.1);
}

}  // namespace

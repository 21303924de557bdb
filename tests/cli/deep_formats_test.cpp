// Y4M of every depth and layout through the command: each colour space tag read and written back,
// untouched samples kept by the real filter at every depth, only the samples of changed pixels
// changed, and the demo clip cleaned as well at 10 and 16 bits as at 8.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "cli/demo_clip.h"
#include "cli/video_format.h"
#include "cli_test_support.h"

namespace {

// A stream of `frames` frames of format f after the header: samples from v (within the depth),
// FRAME lines taken in turn from lines.
bytes sample_y4m(const std::string& header, const video_format& f, int frames,
                 const std::function<int(int, int, int, int)>& v, const std::vector<std::string>& lines = {"FRAME"})
{
    bytes out(header.begin(), header.end());
    out.push_back('\n');
    const int two = f.bits > 8 ? 1 : 0;
    for (int n = 0; n < frames; ++n) {
        const std::string& line = lines[static_cast<size_t>(n) % lines.size()];
        out.insert(out.end(), line.begin(), line.end());
        out.push_back('\n');
        for (int plane = 0; plane < (f.chroma == chroma_layout::mono ? 1 : 3); ++plane) {
            const int pw = plane == 0 ? f.w : chroma_w(f);
            const int ph = plane == 0 ? f.h : chroma_h(f);
            for (int r = 0; r < ph; ++r)
                for (int c = 0; c < pw; ++c) {
                    const int s = v(plane, n, r, c) & max_sample(f.bits);
                    out.push_back(static_cast<uint8_t>(s & 0xFF));
                    if (two) out.push_back(static_cast<uint8_t>(s >> 8));
                }
        }
    }
    return out;
}

struct tag_case {
    const char* tags;  // the header's C tag (and others) after the size
    chroma_layout chroma;
    int bits;
    int w, h;
};

void PrintTo(const tag_case& k, std::ostream* os) { *os << k.tags << " " << k.w << "x" << k.h; }

class colour_space_tag : public testing::TestWithParam<tag_case> {};

// The header says the layout and depth; a clip of random samples comes back byte for byte through
// a filter that leaves it alone, header and FRAME lines with their parameters included.
TEST_P(colour_space_tag, is_read_and_written_back)
{
    const tag_case& k = GetParam();
    const std::string header = "YUV4MPEG2 W" + std::to_string(k.w) + " H" + std::to_string(k.h) +
                               " F30000:1001 Im A10:11 " + k.tags + " XCOLORRANGE=LIMITED";
    const video_format f = parse_y4m_header(header);
    EXPECT_EQ(f.chroma, k.chroma);
    EXPECT_EQ(f.bits, k.bits);
    std::mt19937 rng(9);
    const bytes in = sample_y4m(header, f, 3, [&](int, int, int, int) { return static_cast<int>(rng()); },
                                {"FRAME It", "FRAME Ib XFRAME=1", "FRAME"});
    std::string dir = scratch_dir();
    write_file(dir + "/in.y4m", in);
    command_outcome r = run({"-q", "--threads", "2", dir + "/in.y4m", dir + "/out.y4m"}, identity_source());
    ASSERT_EQ(r.exit_code, 0) << r.message;
    EXPECT_EQ(read_file(dir + "/out.y4m"), in);
}

INSTANTIATE_TEST_SUITE_P(
    every, colour_space_tag,
    testing::Values(
        tag_case{"C420jpeg", chroma_layout::c420, 8, 7, 5}, tag_case{"C420mpeg2", chroma_layout::c420, 8, 6, 4},
        tag_case{"C420paldv", chroma_layout::c420, 8, 5, 3}, tag_case{"C420", chroma_layout::c420, 8, 3, 3},
        tag_case{"XYSCSS=420JPEG", chroma_layout::c420, 8, 4, 2}, tag_case{"C411", chroma_layout::c411, 8, 13, 3},
        tag_case{"C411 XYSCSS=411", chroma_layout::c411, 8, 1, 2}, tag_case{"C411", chroma_layout::c411, 8, 6, 1},
        tag_case{"C422", chroma_layout::c422, 8, 5, 3}, tag_case{"C444", chroma_layout::c444, 8, 3, 2},
        tag_case{"Cmono", chroma_layout::mono, 8, 5, 2}, tag_case{"C420p9", chroma_layout::c420, 9, 5, 3},
        tag_case{"C420p10 XYSCSS=420P10", chroma_layout::c420, 10, 7, 5},
        tag_case{"C420p12", chroma_layout::c420, 12, 4, 4}, tag_case{"C420p14", chroma_layout::c420, 14, 3, 1},
        tag_case{"C420p16", chroma_layout::c420, 16, 9, 3}, tag_case{"C422p9", chroma_layout::c422, 9, 3, 2},
        tag_case{"C422p10", chroma_layout::c422, 10, 11, 3}, tag_case{"C422p12", chroma_layout::c422, 12, 4, 2},
        tag_case{"C422p14", chroma_layout::c422, 14, 5, 2}, tag_case{"C422p16", chroma_layout::c422, 16, 3, 3},
        tag_case{"C444p9", chroma_layout::c444, 9, 2, 2}, tag_case{"C444p10", chroma_layout::c444, 10, 3, 2},
        tag_case{"C444p12", chroma_layout::c444, 12, 5, 3}, tag_case{"C444p14", chroma_layout::c444, 14, 2, 3},
        tag_case{"C444p16", chroma_layout::c444, 16, 4, 2}, tag_case{"Cmono9", chroma_layout::mono, 9, 3, 2},
        tag_case{"Cmono10", chroma_layout::mono, 10, 5, 3}, tag_case{"Cmono12", chroma_layout::mono, 12, 4, 1},
        tag_case{"Cmono16", chroma_layout::mono, 16, 7, 2}, tag_case{"XYSCSS=422P10", chroma_layout::c422, 10, 6, 2},
        tag_case{"XYSCSS=411", chroma_layout::c411, 8, 10, 2}, tag_case{"C411p10", chroma_layout::c411, 10, 9, 2},
        tag_case{"C411p16", chroma_layout::c411, 16, 5, 3}),
    [](const testing::TestParamInfo<tag_case>& p) { return "case_" + std::to_string(p.index); });

// A layout at a depth, for the tests with the real filter.
struct depth_case {
    const char* tag;
    int bits;
};
const depth_case depth_cases[] = {{"C420jpeg", 8}, {"C420p10", 10}, {"C420p16", 16}, {"C422", 8},     {"C422p10", 10},
                                  {"C422p12", 12}, {"C422p16", 16}, {"C444p12", 12}, {"C444p14", 14}, {"C411", 8},
                                  {"C411p10", 10}, {"C411p16", 16}, {"Cmono", 8},    {"Cmono10", 10}, {"Cmono16", 16}};

// A still clip: nothing moves, so the filter changes nothing, and every sample must come back as it
// was at every depth and layout, also above 12 bits and where odd sizes make partial blocks.
TEST(deep_formats, a_clip_the_filter_leaves_alone_comes_back_byte_for_byte)
{
    for (const depth_case& k : depth_cases) {
        SCOPED_TRACE(k.tag);
        const std::string header = std::string("YUV4MPEG2 W37 H21 F30000:1001 It ") + k.tag;
        const video_format f = parse_y4m_header(header);
        std::mt19937 rng(5);
        std::vector<int> still(3 * 37 * 21);
        for (int& v : still) v = static_cast<int>(rng());
        const bytes in =
            sample_y4m(header, f, 6, [&](int p, int, int r, int c) { return still[(p * 21 + r) * 37 + c]; });
        std::string dir = scratch_dir();
        write_file(dir + "/in.y4m", in);
        command_outcome r = run({"-q", dir + "/in.y4m", dir + "/out.y4m"});
        ASSERT_EQ(r.exit_code, 0) << r.message;
        EXPECT_EQ(read_file(dir + "/out.y4m"), in);
    }
}

// The dotted clip at every depth and layout with the real filter: in the frame kept with its
// pixels, a sample is the input's exactly where the filter left all its pixels alone (in its own
// component), and converted from the result elsewhere; the filter has something to do in each.
// Rows converted as the filter finishes them give what whole frames give.
TEST(deep_formats, only_the_samples_of_changed_pixels_change)
{
    const bytes dotted = dotted_y4m(40, 30, 8);  // 8-bit 4:2:0, values to take to other depths
    const video_format source = parse_y4m_header("YUV4MPEG2 W40 H30 C420jpeg");
    const size_t frame_size = frame_bytes(source);
    const size_t header_size = static_cast<size_t>(std::find(dotted.begin(), dotted.end(), '\n') - dotted.begin()) + 1;
    auto dotted_sample = [&](int plane, int n, int r, int c) -> int {
        const int cw = chroma_w(source);
        const int ch = chroma_h(source);
        const uint8_t* frame = dotted.data() + header_size + static_cast<size_t>(n) * (frame_size + 6) + 6;
        if (plane == 0) return frame[r * 40 + c];
        return frame[40 * 30 + (plane - 1) * cw * ch + std::min(r / 2, ch - 1) * cw + std::min(c / 2, cw - 1)];
    };
    for (const depth_case& k : depth_cases) {
        SCOPED_TRACE(k.tag);
        const std::string header = std::string("YUV4MPEG2 W40 H30 F30000:1001 It ") + k.tag;
        const video_format f = parse_y4m_header(header);
        const int shift = f.bits - 8;
        // The 8-bit values at the clip's depth, with something in the extra bits.
        const bytes in = sample_y4m(header, f, 8, [&](int p, int n, int r, int c) {
            return (dotted_sample(p, n, r, c) << shift) | ((r * 7 + c * 3 + p) & ((1 << shift) - 1));
        });
        std::string dir = scratch_dir();
        write_file(dir + "/in.y4m", in);
        cli_options o = parse_options({"-q", dir + "/in.y4m", dir + "/out.y4m"});
        const int kept = 4;
        run_result res = filter_files(o, real_source(), kept);
        ASSERT_EQ(res.kept.index, kept);
        const bytes out = read_file(dir + "/out.y4m");
        ASSERT_EQ(out.size(), in.size());
        const size_t at = header.size() + 1 + static_cast<size_t>(kept) * (frame_bytes(f) + 6) + 6;
        const frame_pair& pair = res.kept;
        const sample_format s = samples_of(f);
        auto sample = [&](const bytes& b, int plane, int r, int c) {
            const int pw = plane == 0 ? f.w : chroma_w(f);
            size_t i = plane == 0 ? 0
                                  : static_cast<size_t>(f.w) * f.h +
                                        static_cast<size_t>(plane - 1) * chroma_w(f) * chroma_h(f);
            i = (i + static_cast<size_t>(r) * pw + c) * static_cast<size_t>(sample_bytes(s));
            return f.bits > 8 ? b[at + i] | (b[at + i + 1] << 8) : b[at + i];
        };
        int changed = 0;
        for (int r = 0; r < f.h; ++r)
            for (int c = 0; c < f.w; ++c) {
                const PIXEL_YC& p = pair.output[r * f.w + c];
                const bool same = p.y == pair.input[r * f.w + c].y;
                changed += !same;
                ASSERT_EQ(sample(out, 0, r, c), same ? sample(in, 0, r, c) : luma_from_host(p.y, f.bits))
                    << r << "," << c;
            }
        EXPECT_GT(changed, 0);
        // The plain passes, which report no finished rows, are converted whole: the same bytes.
        ASSERT_EQ(run({"-q", "--plain", dir + "/in.y4m", dir + "/plain.y4m"}).exit_code, 0);
        EXPECT_EQ(read_file(dir + "/plain.y4m"), out);
        const int sx = chroma_shift_x(f.chroma);
        const int sy = chroma_shift_y(f.chroma);
        for (int plane = 1; plane <= 2 && f.chroma != chroma_layout::mono; ++plane)
            for (int br = 0; br < chroma_h(f); ++br)
                for (int bc = 0; bc < chroma_w(f); ++bc) {
                    bool same = true;
                    int sum = 0;
                    int n = 0;
                    for (int r = br << sy; r < std::min(f.h, (br + 1) << sy); ++r)
                        for (int c = bc << sx; c < std::min(f.w, (bc + 1) << sx); ++c, ++n) {
                            const PIXEL_YC& p = pair.output[r * f.w + c];
                            const PIXEL_YC& q = pair.input[r * f.w + c];
                            same = same && (plane == 1 ? p.cb == q.cb : p.cr == q.cr);
                            sum += chroma_from_host(plane == 1 ? p.cb : p.cr, f.bits);
                        }
                    ASSERT_EQ(sample(out, plane, br, bc), same ? sample(in, plane, br, bc) : (sum + n / 2) / n)
                        << "plane " << plane << " " << br << "," << bc;
                }
    }
}

// Luma PSNR of a clip's frames against its reference, in the clip's own samples (peak 235 - 16
// scaled to the depth is the same picture's at every depth: 255 << (bits - 8)).
double luma_psnr(const demo_clip& clip, const bytes& stream, size_t header_size)
{
    const size_t bytes_per = clip.bits > 8 ? 2 : 1;
    const size_t luma = static_cast<size_t>(clip.w) * clip.h;
    const size_t frame = (luma + 2 * (luma / 4)) * bytes_per;
    double sum = 0.0;
    for (int n = 0; n < clip.frames; ++n) {
        const uint8_t* f = stream.data() + header_size + static_cast<size_t>(n) * (frame + 6) + 6;
        const uint8_t* ref = clip.reference_luma[static_cast<size_t>(n)].data();
        for (size_t i = 0; i < luma; ++i) {
            const int a = bytes_per == 2 ? f[2 * i] | (f[2 * i + 1] << 8) : f[i];
            const int b = bytes_per == 2 ? ref[2 * i] | (ref[2 * i + 1] << 8) : ref[i];
            sum += static_cast<double>(a - b) * (a - b);
        }
    }
    const double peak = static_cast<double>(255 << (clip.bits - 8));
    const double mse = sum / (static_cast<double>(luma) * clip.frames);
    return 10.0 * std::log10(peak * peak / mse);
}

// The demo clip at 10 and 16 bits: the filter cleans its dots as well as at 8 bits (within half a
// decibel, or better), each measured against the dot-free reference at the clip's own depth.
TEST(deep_formats, the_demo_clip_is_cleaned_as_well_at_10_and_16_bits)
{
    const int frames = 4;
    double psnr_8 = 0.0;
    for (int bits : {8, 10, 16}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const demo_clip clip = make_demo_clip(frames, demo_field_order::top_first, bits);
        const std::string tag = bits == 8 ? "C420jpeg" : "C420p" + std::to_string(bits);
        const std::string header = "YUV4MPEG2 W720 H480 F30000:1001 It A10:11 " + tag;
        bytes in(header.begin(), header.end());
        in.push_back('\n');
        for (const std::vector<uint8_t>& frame : clip.frames_420) {
            const char line[] = "FRAME\n";
            in.insert(in.end(), line, line + 6);
            in.insert(in.end(), frame.begin(), frame.end());
        }
        std::string dir = scratch_dir();
        write_file(dir + "/in.y4m", in);
        command_outcome r = run({"-q", dir + "/in.y4m", dir + "/out.y4m"});
        ASSERT_EQ(r.exit_code, 0) << r.message;
        const double before = luma_psnr(clip, in, header.size() + 1);
        const double after = luma_psnr(clip, read_file(dir + "/out.y4m"), header.size() + 1);
        std::printf("%d bits: luma PSNR input %.2f dB, output %.2f dB\n", bits, before, after);
        EXPECT_GT(after, before + 1.0);
        if (bits == 8) psnr_8 = after;
        EXPECT_GE(after, psnr_8 - 0.5);
    }
}

}  // namespace

// The frame conversions every host shares: the formulas of one sample at every depth, frames of
// every layout and depth against them, the copy of every sample the filter left alone, and the
// frame-size check.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "frames/byte_rows.h"
#include "frames/frame_conversion.h"
#include "frames/sample_formulas.h"
#include "frames/word_rows.h"

namespace {

// Up to 12 bits every sample comes back from its pixel value exactly.
TEST(sample_formulas, every_value_round_trips_at_every_depth_up_to_12_bits)
{
    for (int bits = 8; bits <= max_exact_sample_bits; ++bits) {
        for (int v = 0; v <= max_sample(bits); ++v) {
            ASSERT_EQ(luma_from_host(luma_to_host(v, bits), bits), v) << bits << "-bit Y " << v;
            ASSERT_EQ(chroma_from_host(chroma_to_host(v, bits), bits), v) << bits << "-bit C " << v;
        }
    }
}

// At 8 bits the formulas of every depth are the host's, for every sample and every 16-bit value.
TEST(sample_formulas, at_8_bits_they_are_the_hosts_conversions)
{
    for (int v = 0; v < 256; ++v) {
        ASSERT_EQ(luma_to_host(v, 8), luma_to_host(v)) << v;
        ASSERT_EQ(chroma_to_host(v, 8), chroma_to_host(v)) << v;
    }
    for (int y = -32768; y < 32768; ++y) {
        ASSERT_EQ(luma_from_host(y, 8), luma_from_host(y)) << y;
        ASSERT_EQ(chroma_from_host(y, 8), chroma_from_host(y)) << y;
    }
}

// Black, white and grey land where the filter expects them at every depth; from 13 bits on, where
// several samples share a pixel value, the way back lands within half that value's run of
// samples, and the ends of the 16-bit range clamp.
TEST(sample_formulas, deeper_samples_keep_their_place_and_the_way_back_clamps)
{
    for (int bits = 8; bits <= max_sample_bits; ++bits) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const int k = bits - 8;
        EXPECT_EQ(luma_to_host(16 << k, bits), 0);
        EXPECT_EQ(luma_to_host(235 << k, bits), 4096);
        EXPECT_EQ(chroma_to_host(16 << k, bits), -2048);
        EXPECT_EQ(chroma_to_host(128 << k, bits), 0);
        EXPECT_EQ(chroma_to_host(240 << k, bits), 2048);
        EXPECT_EQ(luma_from_host(-32768, bits), 0);
        EXPECT_EQ(luma_from_host(32767, bits), max_sample(bits));
        EXPECT_EQ(chroma_from_host(-32768, bits), 0);
        EXPECT_EQ(chroma_from_host(32767, bits), max_sample(bits));
        // Samples per pixel value: 219 << k over 4096 (luma), 224 << k over 4096 (chroma).
        const int luma_run = ((219 << k) + 4095) / 4096;
        const int chroma_run = ((224 << k) + 4095) / 4096;
        int prev_y = -32768;
        for (int v = 0; v <= max_sample(bits); ++v) {
            const int y = luma_to_host(v, bits);
            ASSERT_GE(y, prev_y) << v;  // the way in keeps the order
            prev_y = y;
            ASSERT_LE(std::abs(luma_from_host(y, bits) - v), luma_run / 2 + (bits > 12 ? 1 : 0)) << "Y " << v;
            ASSERT_LE(std::abs(chroma_from_host(chroma_to_host(v, bits), bits) - v),
                      chroma_run / 2 + (bits > 12 ? 1 : 0))
                << "C " << v;
        }
    }
}

// A frame of one layout and depth in planes with padding after each row (poisoned, never touched).
struct test_planes {
    sample_format f;
    int bytes = 1;
    std::vector<uint8_t> data[3];
    int width[3] = {0, 0, 0};
    int height[3] = {0, 0, 0};
    ptrdiff_t stride[3] = {0, 0, 0};

    explicit test_planes(const sample_format& format) : f(format), bytes(sample_bytes(format))
    {
        const int planes = f.chroma == chroma_layout::mono ? 1 : 3;
        for (int p = 0; p < planes; ++p) {
            width[p] = p == 0 ? f.w : chroma_plane_w(f);
            height[p] = p == 0 ? f.h : chroma_plane_h(f);
            stride[p] = static_cast<ptrdiff_t>(width[p] + 3) * bytes;
            data[p].assign(static_cast<size_t>(stride[p]) * height[p], 0xEE);
        }
    }
    frame_planes view()
    {
        frame_planes v;
        for (int p = 0; p < 3; ++p) v.plane[p] = plane_view{data[p].data(), stride[p]};
        return v;
    }
    int sample(int p, int r, int c) const
    {
        const uint8_t* at = data[p].data() + r * stride[p] + c * bytes;
        return bytes == 1 ? at[0] : at[0] | (at[1] << 8);
    }
    void set(int p, int r, int c, int v)
    {
        uint8_t* at = data[p].data() + r * stride[p] + c * bytes;
        at[0] = static_cast<uint8_t>(v & 0xFF);
        if (bytes == 2) at[1] = static_cast<uint8_t>(v >> 8);
    }
    void fill(std::mt19937& rng)
    {
        for (int p = 0; p < 3; ++p)
            for (int r = 0; r < height[p]; ++r)
                for (int c = 0; c < width[p]; ++c) set(p, r, c, static_cast<int>(rng() % (max_sample(f.bits) + 1u)));
    }
};

const chroma_layout every_layout[] = {chroma_layout::mono, chroma_layout::c420, chroma_layout::c422,
                                      chroma_layout::c444, chroma_layout::c411};
const char* layout_name(chroma_layout c)
{
    const char* names[] = {"mono", "420", "422", "444", "411"};
    return names[static_cast<int>(c)];
}
const int every_depth[] = {8, 9, 10, 12, 14, 16};

// Both ways for every layout and depth at odd sizes (blocks of one to eight pixels on the edges),
// against the formulas: replicated chroma on the way in, the luma plane beside it; on the way
// back, the filter's result with a few pixels changed (one component at a time, or all three):
// every sample none of whose pixels changed in its component is the input's, every other one the
// rounded mean of its block's converted values; a band of block rows at a time gives the same.
// Padding columns of pixels and samples are neither read nor written.
TEST(frame_conversion, frames_follow_the_formulas_in_every_layout_and_depth)
{
    const conversion_context cx = conversion_context_for(cpu_machine_set());
    std::mt19937 rng(22);
    for (chroma_layout layout : every_layout) {
        for (int bits : every_depth) {
            for (int w : {1, 3, 6, 9, 37}) {
                for (int h : {1, 2, 5}) {
                    const sample_format f{w, h, layout, bits};
                    SCOPED_TRACE(std::string(layout_name(layout)) + " " + std::to_string(bits) + " bits " +
                                 std::to_string(w) + "x" + std::to_string(h));
                    test_planes in(f);
                    in.fill(rng);
                    const int max_w = w + 2;
                    const PIXEL_YC pad{-1, -2, -3};
                    std::vector<PIXEL_YC> pixels(static_cast<size_t>(max_w) * h, pad);
                    std::vector<int16_t> lumas(pixels.size(), -5);
                    frame_planes_to_host(cx, f, in.view(), pixels.data(), max_w, lumas.data());
                    const int sx = chroma_shift_x(layout);
                    const int sy = chroma_shift_y(layout);
                    const bool mono = layout == chroma_layout::mono;
                    for (int r = 0; r < h; ++r) {
                        for (int c = 0; c < w; ++c) {
                            const PIXEL_YC& p = pixels[r * max_w + c];
                            ASSERT_EQ(p.y, luma_to_host(in.sample(0, r, c), bits)) << r << "," << c;
                            ASSERT_EQ(lumas[r * max_w + c], p.y);
                            ASSERT_EQ(p.cb, mono ? 0 : chroma_to_host(in.sample(1, r >> sy, c >> sx), bits));
                            ASSERT_EQ(p.cr, mono ? 0 : chroma_to_host(in.sample(2, r >> sy, c >> sx), bits));
                        }
                        for (int c = w; c < max_w; ++c) {
                            ASSERT_EQ(pixels[r * max_w + c], pad);
                            ASSERT_EQ(lumas[r * max_w + c], -5);
                        }
                    }

                    std::vector<PIXEL_YC> result = pixels;
                    for (int i = 0; i < 1 + w * h / 5; ++i) {
                        PIXEL_YC& p = result[(rng() % h) * max_w + rng() % w];
                        const int which = static_cast<int>(rng() % 4);
                        const auto v = static_cast<int16_t>(static_cast<int>(rng() % 5000) - 600);
                        if (which == 0 || which == 3) p.y = v;
                        if (which == 1 || which == 3) p.cb = static_cast<int16_t>(v - 1800);
                        if (which == 2 || which == 3) p.cr = static_cast<int16_t>(1800 - v);
                    }
                    test_planes out(f);
                    frame_planes_from_host(cx, f, result.data(), pixels.data(), max_w, in.view(), out.view());
                    for (int r = 0; r < h; ++r)
                        for (int c = 0; c < w; ++c) {
                            const PIXEL_YC& p = result[r * max_w + c];
                            const int want = p.y == pixels[r * max_w + c].y ? in.sample(0, r, c)
                                                                            : luma_from_host(p.y, bits);
                            ASSERT_EQ(out.sample(0, r, c), want) << "Y " << r << "," << c;
                        }
                    for (int plane = 1; plane <= 2 && !mono; ++plane) {
                        for (int br = 0; br < in.height[plane]; ++br)
                            for (int bc = 0; bc < in.width[plane]; ++bc) {
                                int sum = 0, n = 0;
                                bool changed = false;
                                for (int r = br << sy; r < std::min(h, (br + 1) << sy); ++r)
                                    for (int c = bc << sx; c < std::min(w, (bc + 1) << sx); ++c, ++n) {
                                        const PIXEL_YC& p = result[r * max_w + c];
                                        const PIXEL_YC& q = pixels[r * max_w + c];
                                        sum += chroma_from_host(plane == 1 ? p.cb : p.cr, bits);
                                        changed = changed || (plane == 1 ? p.cb != q.cb : p.cr != q.cr);
                                    }
                                const int want = changed ? (sum + n / 2) / n : in.sample(plane, br, bc);
                                ASSERT_EQ(out.sample(plane, br, bc), want)
                                    << "plane " << plane << " " << br << "," << bc;
                            }
                    }
                    for (int p = 0; p < 3; ++p)
                        for (int r = 0; r < out.height[p]; ++r)
                            for (ptrdiff_t b = static_cast<ptrdiff_t>(out.width[p]) * out.bytes; b < out.stride[p]; ++b)
                                ASSERT_EQ(out.data[p][r * out.stride[p] + b], 0xEE) << "padding of plane " << p;

                    // A band at a time from the top, each band reading only the rows it is said to
                    // read: the rows below are poisoned until their band comes.
                    const int blocks = frame_block_rows(f);
                    ASSERT_EQ(frame_rows_read(f, blocks), h);
                    test_planes pieces(f);
                    std::vector<PIXEL_YC> seen(result.size(), PIXEL_YC{12345, 12345, 12345});
                    for (int from = 0; from < blocks;) {
                        const int to = std::min(blocks, from + 1 + static_cast<int>(rng() % 2));
                        const size_t rows = static_cast<size_t>(frame_rows_read(f, to));
                        std::copy(result.begin(), result.begin() + static_cast<ptrdiff_t>(rows * max_w), seen.begin());
                        frame_planes_rows_from_host(cx, f, seen.data(), pixels.data(), max_w, in.view(), pieces.view(),
                                                    from, to);
                        from = to;
                    }
                    for (int p = 0; p < 3; ++p) ASSERT_EQ(pieces.data[p], out.data[p]) << "plane " << p;
                }
            }
        }
    }
}

// A frame the filter leaves alone comes back sample for sample at every depth and layout, with
// every value each plane may hold, also above 12 bits where the pixels are coarser than the
// samples; the same with the output written over the input.
TEST(frame_conversion, an_untouched_frame_comes_back_exactly)
{
    const conversion_context cx = conversion_context_for(cpu_machine_set());
    for (chroma_layout layout : every_layout) {
        for (int bits : every_depth) {
            SCOPED_TRACE(std::string(layout_name(layout)) + " " + std::to_string(bits) + " bits");
            const int values = max_sample(bits) + 1;
            const sample_format f{719, std::max(2, values / 719 + 1), layout, bits};
            test_planes in(f);
            int next = 0;
            for (int p = 0; p < 3; ++p)
                for (int r = 0; r < in.height[p]; ++r)
                    for (int c = 0; c < in.width[p]; ++c) in.set(p, r, c, (next++ * 7919) % values);
            std::vector<PIXEL_YC> pixels(static_cast<size_t>(f.w) * f.h);
            frame_planes_to_host(cx, f, in.view(), pixels.data(), f.w, nullptr);
            test_planes out(f);
            frame_planes_from_host(cx, f, pixels.data(), pixels.data(), f.w, in.view(), out.view());
            for (int p = 0; p < 3; ++p) ASSERT_EQ(out.data[p], in.data[p]) << "plane " << p;
            test_planes same = in;
            frame_planes_from_host(cx, f, pixels.data(), pixels.data(), f.w, same.view(), same.view());
            for (int p = 0; p < 3; ++p) ASSERT_EQ(same.data[p], in.data[p]) << "in place, plane " << p;
        }
    }
}

// Samples above the depth's largest value (no encoder writes them) count as the largest on the
// way in, and come back as they were where untouched.
TEST(frame_conversion, samples_above_the_depth_count_as_its_largest)
{
    const conversion_context cx = conversion_context_for(cpu_machine_set());
    const sample_format f{2, 1, chroma_layout::c444, 10};
    test_planes in(f);
    for (int p = 0; p < 3; ++p) {
        in.set(p, 0, 0, 0xFFFF);
        in.set(p, 0, 1, 1023);
    }
    std::vector<PIXEL_YC> pixels(2);
    frame_planes_to_host(cx, f, in.view(), pixels.data(), 2, nullptr);
    EXPECT_EQ(pixels[0], pixels[1]);
    EXPECT_EQ(pixels[1].y, luma_to_host(1023, 10));
    test_planes out(f);
    frame_planes_from_host(cx, f, pixels.data(), pixels.data(), 2, in.view(), out.view());
    EXPECT_EQ(out.sample(0, 0, 0), 0xFFFF);
}

// A context holds the row kernels of the set it is taken from, or of the best the machine runs
// where that is lower.
TEST(frame_conversion, a_context_holds_its_sets_row_kernels)
{
    for (int32_t s = 0; s < cpu_set_count; ++s) {
        const cpu_set runs = std::min(static_cast<cpu_set>(s), cpu_machine_set());
        const conversion_context cx = conversion_context_for(static_cast<cpu_set>(s));
        EXPECT_EQ(cx.bytes, &byte_rows_kernels_for(runs)) << s;
        EXPECT_EQ(cx.words, &word_rows_kernels_for(runs)) << s;
    }
}

TEST(frame_conversion, plane_sizes_round_up)
{
    const struct {
        chroma_layout c;
        int w, h, cw, ch;
    } cases[] = {{chroma_layout::mono, 5, 3, 0, 0}, {chroma_layout::c420, 5, 3, 3, 2},
                 {chroma_layout::c422, 5, 3, 3, 3}, {chroma_layout::c444, 5, 3, 5, 3},
                 {chroma_layout::c411, 5, 3, 2, 3}, {chroma_layout::c411, 720, 480, 180, 480},
                 {chroma_layout::c411, 1, 1, 1, 1}};
    for (const auto& k : cases) {
        const sample_format f{k.w, k.h, k.c, 8};
        EXPECT_EQ(chroma_plane_w(f), k.cw) << layout_name(k.c) << " " << k.w;
        EXPECT_EQ(chroma_plane_h(f), k.ch) << layout_name(k.c) << " " << k.h;
    }
}

}  // namespace

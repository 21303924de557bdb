// The demo clip: its picture, its dots and its motion.
#include "cli/demo_clip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <vector>

namespace {

constexpr int w = 720;
constexpr int h = 480;
constexpr int bars_rows = 136;  // well inside the static colour bars (rows 0..143)

// Built once: a debug build with sanitizers takes a while per frame.
const demo_clip& clip()
{
    static const demo_clip c = make_demo_clip(2);
    return c;
}

int dot(const demo_clip& c, int f, int x, int y)
{
    return int(c.frames_420[f][y * w + x]) - int(c.reference_luma[f][y * w + x]);
}

int sign(int v) { return (v > 0) - (v < 0); }

TEST(demo_clip, sizes_and_determinism)
{
    const demo_clip& a = clip();
    ASSERT_EQ(a.w, w);
    ASSERT_EQ(a.h, h);
    ASSERT_EQ(a.frames, 2);
    ASSERT_EQ(a.frames_420.size(), 2u);
    ASSERT_EQ(a.reference_luma.size(), 2u);
    for (int f = 0; f < 2; ++f) {
        EXPECT_EQ(a.frames_420[f].size(), size_t(w * h + 2 * (w / 2) * (h / 2)));
        EXPECT_EQ(a.reference_luma[f].size(), size_t(w * h));
    }
    // A second call, and a shorter clip, make the same frames.
    const demo_clip b = make_demo_clip(1);
    ASSERT_EQ(b.frames, 1);
    EXPECT_EQ(a.frames_420[0], b.frames_420[0]);
    EXPECT_EQ(a.reference_luma[0], b.reference_luma[0]);

    for (int n : {0, -4}) {
        const demo_clip e = make_demo_clip(n);
        EXPECT_EQ(e.frames, 0) << n;
        EXPECT_TRUE(e.frames_420.empty()) << n;
        EXPECT_TRUE(e.reference_luma.empty()) << n;
    }
}

TEST(demo_clip, bars_stay_put_while_the_scene_moves)
{
    const demo_clip& c = clip();
    const auto& r0 = c.reference_luma[0];
    const auto& r1 = c.reference_luma[1];
    EXPECT_TRUE(std::equal(r0.begin(), r0.begin() + 160 * w, r1.begin()));
    EXPECT_FALSE(std::equal(r0.begin() + 160 * w, r0.begin() + 400 * w, r1.begin() + 160 * w));
}

// The other kinds of motion, for the settings sweep: the still clip's picture does not move (only
// the frame counter does), the pan moves the bars three pixels a frame, the fast clip keeps the bars
// and moves the scene further than the demo does; the rows without chroma are the demo's in all.
TEST(demo_clip, motion_kinds_move_as_named)
{
    const auto reference_rows_equal = [](const demo_clip& a, int fa, const demo_clip& b, int fb, int from, int to,
                                         int shift = 0) {
        const int edge = shift != 0 ? 16 : 0;  // the decoder's filters reach past the frame's sides
        for (int y = from; y < to; ++y)
            for (int x = edge; x + shift < w - edge; ++x)
                if (a.reference_luma[fa][y * w + x + shift] != b.reference_luma[fb][y * w + x]) return false;
        return true;
    };
    const demo_clip still = make_demo_clip(2, demo_field_order::top_first, 8, demo_motion::still);
    const demo_clip pan = make_demo_clip(2, demo_field_order::top_first, 8, demo_motion::pan);
    const demo_clip fast = make_demo_clip(2, demo_field_order::top_first, 8, demo_motion::fast);
    EXPECT_TRUE(reference_rows_equal(still, 0, still, 1, 0, 440));
    EXPECT_TRUE(reference_rows_equal(still, 0, clip(), 0, 0, 160)) << "the demo's own bars";
    // Frame 1's bars are frame 0's moved three columns to the left (away from the frame's sides).
    EXPECT_FALSE(reference_rows_equal(pan, 0, pan, 1, 0, 160));
    EXPECT_TRUE(reference_rows_equal(pan, 0, pan, 1, 0, 160, 3));
    EXPECT_TRUE(reference_rows_equal(fast, 0, fast, 1, 0, 160));
    EXPECT_FALSE(reference_rows_equal(fast, 0, fast, 1, 160, 400));
    for (const demo_clip* c : {&still, &pan, &fast})
        EXPECT_TRUE(reference_rows_equal(*c, 1, clip(), 1, demo_clean_top, h));
}

// At the static bar edges the luma carries dots that run + - - + down a column (lines alternate within
// a field, and the second field's line sits between them with the opposite sign of its upper neighbour)
// and flip from one frame to the next.
TEST(demo_clip, dots_at_colour_edges_follow_the_line_and_frame_pattern)
{
    const demo_clip& c = clip();
    static constexpr int pattern[4] = {+1, -1, -1, +1};
    int dotted_columns = 0;
    for (int x = 0; x < w; ++x) {
        const int top = dot(c, 0, x, 0);
        if (std::abs(top) < 6) continue;  // strong dots only: rounding moves them by one at most
        ++dotted_columns;
        for (int y = 0; y < bars_rows; ++y) {
            const int d0 = dot(c, 0, x, y);
            const int d1 = dot(c, 1, x, y);
            ASSERT_GE(std::abs(d0), 4) << "x=" << x << " y=" << y;
            ASSERT_EQ(sign(d0), sign(top) * pattern[y % 4]) << "x=" << x << " y=" << y;
            ASSERT_EQ(sign(d1), -sign(d0)) << "frame 1, x=" << x << " y=" << y;
        }
    }
    EXPECT_GE(dotted_columns, 30);
}

// Flat colour is clean: the middle of every bar matches the reference, and the bar's colour comes
// back close to its 75% value (Y exactly, from the reference; Cb and Cr within the decoder's slack).
TEST(demo_clip, flat_colour_is_clean_and_decodes_to_its_colour)
{
    struct bar {
        const char* name;
        int y, cb, cr;
    };
    static constexpr bar bars[7] = {
        {"white", 180, 128, 128},  {"yellow", 162, 44, 136}, {"cyan", 131, 156, 44}, {"green", 112, 72, 58},
        {"magenta", 84, 184, 198}, {"red", 65, 100, 212},    {"blue", 35, 212, 114},
    };
    const demo_clip& c = clip();
    const uint8_t* cb = c.frames_420[0].data() + w * h;
    const uint8_t* cr = cb + (w / 2) * (h / 2);
    for (int i = 0; i < 7; ++i) {
        const int left = i * w / 7, right = (i + 1) * w / 7;
        for (int y = 0; y < bars_rows; ++y)
            for (int x = left + 30; x < right - 30; ++x) {
                ASSERT_LE(std::abs(dot(c, 0, x, y)), 1) << bars[i].name << " x=" << x << " y=" << y;
                ASSERT_NEAR(c.reference_luma[0][y * w + x], bars[i].y, 1) << bars[i].name;
            }
        const int centre = (left + right) / 4;  // in chroma samples
        EXPECT_NEAR(cb[40 * (w / 2) + centre], bars[i].cb, 8) << bars[i].name;
        EXPECT_NEAR(cr[40 * (w / 2) + centre], bars[i].cr, 8) << bars[i].name;
    }
}

// The grey steps and the frame counter at the bottom carry no chroma: their luma is the reference's.
TEST(demo_clip, grey_areas_have_no_dots)
{
    const demo_clip& c = clip();
    for (int f = 0; f < c.frames; ++f) {
        for (int i = 400 * w; i < h * w; ++i)
            ASSERT_EQ(c.frames_420[f][i], c.reference_luma[f][i]) << "f=" << f << " x=" << i % w << " y=" << i / w;
    }
}

}  // namespace

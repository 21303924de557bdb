// The repair pass: tries, the scene-change clean-up and the diagnostic display.
#include <gtest/gtest.h>

#include "pipeline/pipeline.h"
#include "tests/pipeline/stage_fixture.h"

namespace {

// Frame contents the classifier tells apart. With "B" at 0 nothing is ever static, so a
// checkerboard and its inverse between them decide every try: a triple B, A, B or A, B, A settles
// (the repair is the pair average 500), and a triple with the flat frame C in it does not.
enum class content { a, b, c };

const PIXEL_YC check_chroma{0, 100, -100};  // every frame's chroma, so colours can be told apart

PIXEL_YC content_pixel(content k, int32_t r, int32_t col)
{
    const bool even = (r + col) % 2 == 0;
    int16_t y = 3000;
    if (k == content::a) {
        y = even ? 600 : 400;
    } else if (k == content::b) {
        y = even ? 400 : 600;
    }
    return PIXEL_YC{y, check_chroma.cb, check_chroma.cr};
}

// Frames n-2 .. n+2 of one content each, a change mask and the settings; runs the pass.
struct repair_run {
    int32_t w;
    int32_t h;
    stage_settings settings;
    test_frame frames[5];  // n-2, n-1, n, n+1, n+2
    test_frame out;
    std::vector<int16_t> mask;
    std::vector<int16_t> marks;

    repair_run(int32_t width, int32_t height, const content (&kinds)[5])
            : w(width), h(height), settings(width, height, width + 2)
    {
        const int32_t max_w = width + 2;
        for (int k = 0; k < 5; ++k) {
            frames[k] = make_frame(w, h, max_w, PIXEL_YC{0, 0, 0});
            for (int32_t r = 0; r < h; ++r) {
                for (int32_t c = 0; c < w; ++c) {
                    frames[k].at(r, c) = content_pixel(kinds[k], r, c);
                }
            }
        }
        out = make_frame(w, h, max_w, PIXEL_YC{-1, -1, -1});
        mask.assign(static_cast<std::size_t>(h) * max_w, 0);
        marks.assign(mask.size(), 0);
        settings.track[1] = 0;
        settings.track[7] = 0;
        settings.check[3] = 1;
    }

    // Marks every pixel of rows top..bottom and columns left..right as a candidate.
    void mark(int32_t top, int32_t bottom, int32_t left, int32_t right, int16_t value = 1)
    {
        for (int32_t r = top; r <= bottom; ++r) {
            for (int32_t c = left; c <= right; ++c) {
                mask[static_cast<std::size_t>(r) * (w + 2) + c] = value;
            }
        }
    }
    void mark_inner() { mark(2, h - 3, 1, w - 2); }

    void run()
    {
        settings.info.ycp_edit = frames[2].pixels.data();
        settings.info.ycp_temp = out.pixels.data();
        repair_pass(thresholds_of(&settings.filter), &settings.info, frames[0].pixels.data(), frames[1].pixels.data(),
                    frames[3].pixels.data(), frames[4].pixels.data(), mask.data(), marks.data());
    }

    const PIXEL_YC& edit(int32_t r, int32_t c) const { return frames[2].at(r, c); }
    int16_t mark_at(int32_t r, int32_t c) const { return marks[static_cast<std::size_t>(r) * (w + 2) + c]; }
};

const PIXEL_YC first_try_colours{500, 2047, 0};
const PIXEL_YC shifted_try_colours{500, 0, 2047};
const PIXEL_YC repaired_plain{500, 100, -100};  // the pair average, "Check" off

TEST(RepairPass, TriesRunInOrderAndShowTheirColours)
{
    using k = content;
    struct try_case {
        const char* name;
        content frames[5];
        int scene_change;
        bool edit_colours;  // no try settled: the pixel of frame n as it is
        PIXEL_YC colours;
        int16_t mark;
    };
    const try_case cases[] = {
        {"first try settles; the shifted ones would too but never run",
         {k::a, k::b, k::a, k::b, k::a},
         1,
         false,
         first_try_colours,
         0},
        {"scene change after n: the second try", {k::a, k::b, k::a, k::c, k::c}, 1, false, shifted_try_colours, 1},
        {"scene change before n: the third try", {k::c, k::c, k::a, k::b, k::a}, 1, false, shifted_try_colours, 1},
        {"no try settles", {k::a, k::c, k::a, k::c, k::a}, 1, true, {}, 0},
        {"scene change off: only the first try", {k::a, k::b, k::a, k::c, k::c}, 0, true, {}, 0},
        {"scene change off: only the first try (2)", {k::c, k::c, k::a, k::b, k::a}, 0, true, {}, 0},
    };
    for (const try_case& c : cases) {
        repair_run run(8, 9, c.frames);
        run.settings.check[2] = c.scene_change;
        run.mark_inner();
        run.run();
        // Every candidate of the marked area behaves alike; the ring rule keeps them all.
        for (int32_t r = 2; r <= 6; ++r) {
            for (int32_t col = 1; col <= 6; ++col) {
                const PIXEL_YC expected = c.edit_colours ? run.edit(r, col) : c.colours;
                ASSERT_EQ(run.out.at(r, col), expected) << c.name << " at " << r << "," << col;
                ASSERT_EQ(run.mark_at(r, col), c.mark) << c.name << " at " << r << "," << col;
            }
        }
    }
}

// With "Check" on: the two top and bottom rows keep their colours, other pixels that are not
// candidates show their luma without colour, and with scene change on column 0 keeps its colours.
TEST(RepairPass, CheckDisplayOutsideTheCandidates)
{
    const content kinds[5] = {content::a, content::b, content::a, content::b, content::a};
    for (int scene_change : {0, 1}) {
        repair_run run(6, 8, kinds);
        run.settings.check[2] = scene_change;
        run.run();
        for (int32_t r = 0; r < run.h; ++r) {
            for (int32_t c = 0; c < run.w; ++c) {
                PIXEL_YC expected = run.edit(r, c);
                const bool edge_row = r < 2 || r > run.h - 3;
                if (!edge_row && !(scene_change == 1 && c == 0)) {
                    expected.cb = 0;
                    expected.cr = 0;
                }
                EXPECT_EQ(run.out.at(r, c), expected) << "scene change " << scene_change << " at " << r << "," << c;
            }
        }
        // Columns from w on are not written.
        EXPECT_EQ(run.out.at(3, run.w), PIXEL_YC(make_frame(run.w, run.h, run.w + 2, {}).at(3, run.w)));
    }
}

// A repair from a shifted triple survives the ring rule with three marked ring positions (two rows
// above and below, and beside it) and is undone with two; undone pixels show frame n's colours.
TEST(RepairPass, RingRuleUndoesIsolatedShiftedRepairs)
{
    const content kinds[5] = {content::a, content::b, content::a, content::c, content::c};
    struct ring_case {
        int ring_marks;
        bool kept;
    };
    for (const ring_case c : {ring_case{2, false}, ring_case{3, true}}) {
        repair_run run(9, 11, kinds);
        run.mark(5, 5, 4, 4);
        run.mark(3, 3, 3, 4);  // two ring positions above
        if (c.ring_marks == 3) {
            run.mark(7, 7, 5, 5);  // and one below
        }
        // Rows +-1 are no part of the ring.
        run.mark(4, 4, 4, 4);
        run.mark(6, 6, 4, 4);
        run.run();
        EXPECT_EQ(run.mark_at(5, 4), 1);
        EXPECT_EQ(run.out.at(5, 4), c.kept ? shifted_try_colours : run.edit(5, 4)) << c.ring_marks << " ring marks";
    }
}

// After the ring rule, fewer than "scene change" x 192 shifted repairs undo all of them.
TEST(RepairPass, FrameThresholdOnShiftedRepairs)
{
    const content kinds[5] = {content::a, content::b, content::a, content::c, content::c};
    struct threshold_case {
        int track;
        bool drop_one;  // 192 candidates, or 191
        bool kept;
    };
    const threshold_case cases[] = {{1, false, true}, {1, true, false}, {0, true, true}, {2, false, false}};
    for (const threshold_case& c : cases) {
        repair_run run(18, 16, kinds);  // candidates in rows 2..13, columns 1..16: 192 of them
        run.settings.track[7] = c.track;
        run.mark_inner();
        if (c.drop_one) {
            run.mark(2, 2, 1, 1, 0);
        }
        run.run();
        EXPECT_EQ(run.mark_at(8, 8), 1);
        EXPECT_EQ(run.out.at(8, 8), c.kept ? shifted_try_colours : run.edit(8, 8))
            << "track " << c.track << (c.drop_one ? ", 191 repairs" : ", 192 repairs");
    }
}

// Frames of fewer than five rows are copied whatever the mask says; five rows process row 2.
TEST(RepairPass, ShortFramesAreCopied)
{
    const content kinds[5] = {content::a, content::b, content::a, content::b, content::a};
    for (int32_t h : {1, 2, 3, 4, 5}) {
        repair_run run(6, h, kinds);
        run.mark(0, h - 1, 1, run.w - 2);  // the mask never marks columns 0 and w-1
        run.settings.check[3] = 0;
        run.run();
        for (int32_t r = 0; r < h; ++r) {
            for (int32_t c = 0; c < run.w; ++c) {
                const bool treated = h == 5 && r == 2 && c > 0 && c < run.w - 1;
                EXPECT_EQ(run.out.at(r, c), treated ? repaired_plain : run.edit(r, c)) << "h " << h;
            }
        }
    }
}

// --- luma restore ---

// Runs the restore on frames whose luma is 0 in ycp_edit and `changed` (digits x 10, or 'X' for
// 1000) in ycp_temp; chroma of ycp_temp is 5, -5. Returns the luma of ycp_temp afterwards.
std::vector<std::vector<int>> restore(const std::vector<std::vector<int>>& changed, int track_j = 5)
{
    const int32_t h = static_cast<int32_t>(changed.size());
    const int32_t w = static_cast<int32_t>(changed[0].size());
    stage_settings s(w, h, w + 1);
    s.track[3] = track_j;
    test_frame edit = make_frame(w, h, w + 1, PIXEL_YC{0, 9, -9});
    test_frame temp = make_frame(w, h, w + 1, PIXEL_YC{0, 5, -5});
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) {
            temp.at(r, c).y = static_cast<int16_t>(changed[r][c]);
        }
    }
    s.info.ycp_edit = edit.pixels.data();
    s.info.ycp_temp = temp.pixels.data();
    std::vector<PIXEL_YC> flags(static_cast<std::size_t>(h) * (w + 1));
    luma_restore_pass(thresholds_of(&s.filter), &s.info, flags.data());
    std::vector<std::vector<int>> out(h, std::vector<int>(w));
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) {
            EXPECT_EQ(temp.at(r, c).cb, 5);
            EXPECT_EQ(temp.at(r, c).cr, -5);
            out[r][c] = temp.at(r, c).y;
        }
    }
    return out;
}

TEST(LumaRestore, NeighbourCases)
{
    using grid = std::vector<std::vector<int>>;
    struct restore_case {
        const char* name;
        int track_j;
        grid changed;
        grid expected;
    };
    const restore_case cases[] = {
        {"an isolated repair is undone however large",
         5,
         {{0, 0, 0, 0}, {0, 900, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
         {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"side-by-side strong changes both stay",
         5,
         {{0, 0, 0, 0}, {0, 900, -900, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
         {{0, 0, 0, 0}, {0, 900, -900, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"a small change stays beside a strong one, and goes without",
         5,
         {{0, 0, 0, 0, 0}, {0, 60, 101, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 60, 0}, {0, 0, 0, 0, 0}},
         {{0, 0, 0, 0, 0}, {0, 60, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
        {"a change of exactly the threshold does not count",
         5,
         {{0, 0, 0, 0}, {0, 60, 100, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
         {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"diagonal neighbours do not count",
         5,
         {{0, 0, 0, 0}, {0, 900, 0, 0}, {0, 0, 900, 0}, {0, 0, 0, 0}},
         {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"J at 0: any change at a direct neighbour keeps the pixel",
         0,
         {{0, 0, 0, 0}, {0, 900, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
         {{0, 0, 0, 0}, {0, 900, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"J at 10: 201 counts, 200 does not",
         10,
         {{0, 0, 0, 0, 0}, {0, 7, 201, 0, 0}, {0, 0, 0, 0, 0}, {0, 7, 200, 0, 0}, {0, 0, 0, 0, 0}},
         {{0, 0, 0, 0, 0}, {0, 7, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
        {"border pixels keep what the repair wrote",
         5,
         {{900, 0, 0, 900}, {0, 0, 0, 0}, {0, 0, 0, 0}, {900, 0, 0, 900}},
         {{900, 0, 0, 900}, {0, 0, 0, 0}, {0, 0, 0, 0}, {900, 0, 0, 900}}},
        {"a border change keeps its inner neighbour",
         5,
         {{0, 900, 0, 0}, {0, 30, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
         {{0, 900, 0, 0}, {0, 30, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
    };
    for (const restore_case& c : cases) {
        EXPECT_EQ(restore(c.changed, c.track_j), c.expected) << c.name;
    }
}

}  // namespace

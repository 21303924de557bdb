// The change mask and its clean-up steps, on small pictures.
#include <gtest/gtest.h>

#include "pipeline/pipeline.h"
#include "tests/pipeline/stage_fixture.h"

namespace {

// Makes each row's stride wider than its visible width, so a 7-pixel row takes 10 entries and
// pixel (2, 1) sits at index 21. Indexing by w instead of max_w would hit the wrong pixels.
constexpr int32_t padding = 3;

// Runs the stage on a frame whose detection image differs from the frame's luma by `difference`
// at the '#' pixels of `marks` and nowhere else; returns change_mask as a picture.
picture run_mask(const picture& marks, int32_t difference = 100, int track_c = 5)
{
    // Every row of marks has to be as long as this width, because marks[r][c] is read below
    // without a bounds check.
    const int32_t w = picture_width(marks);
    const int32_t h = picture_height(marks);
    const int32_t max_w = w + padding;
    stage_settings s(w, h, max_w);
    // Has to be set before the thresholds_of call below, which takes the limits from the filter.
    s.track[2] = track_c;
    test_frame edit = make_frame(w, h, max_w, PIXEL_YC{300, 7, -7});
    // Starting from a copy leaves unmarked pixels with a difference of 0, which is not above even
    // the limit of track value 0.
    test_frame detect = edit;
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) {
            if (marks[r][c] == '#') {
                // A positive difference makes the detection image darker, a negative one brighter:
                // 100 stores 200, -21 stores 321.
                detect.at(r, c).y = static_cast<int16_t>(300 - difference);
            }
        }
    }
    s.info.ycp_edit = edit.pixels.data();
    s.info.ycp_temp = detect.pixels.data();
    // Both buffers start at zero, so a non-zero entry in the padding columns can only have been
    // written by the stage.
    std::vector<int16_t> scratch(static_cast<std::size_t>(h) * max_w, 0);
    std::vector<int16_t> mask(static_cast<std::size_t>(h) * max_w, 0);
    build_change_mask(thresholds_of(&s.filter), &s.info, scratch.data(), mask.data());

    picture out(h, std::string(w, '.'));
    for (int32_t r = 0; r < h; ++r) {
        // Runs to max_w rather than w so that the padding columns are checked too.
        for (int32_t c = 0; c < max_w; ++c) {
            const int16_t v = mask[static_cast<std::size_t>(r) * max_w + c];
            const int16_t raw = scratch[static_cast<std::size_t>(r) * max_w + c];
            // EXPECT is needed here because ASSERT returns without a value, which does not compile
            // in a function returning a picture.
            if (c >= w) {
                EXPECT_EQ(v, 0) << "change_mask padding written at row " << r;
                EXPECT_EQ(raw, 0) << "mask_scratch padding written at row " << r;
            } else if (v == 1) {
                out[r][c] = '#';
            } else {
                // A value other than 0 or 1 fails here and still appears as '.' in the returned
                // picture.
                EXPECT_EQ(v, 0) << "at " << r << "," << c;
            }
        }
    }
    return out;
}

// Both pictures must have the same size, since run_mask returns one as large as marks and the two
// are compared whole.
struct shape_case {
    const char* name;
    picture marks;
    picture expected;
};

// Straight runs lose two pixels at each end: five marks in columns 2 to 6 keep only column 4, and
// seven in columns 1 to 7 keep 3 to 5. Marks in the outermost rows and columns never appear in the
// result but still influence it: one in row 0 above the gap between two runs leaves a 2x3 block in
// rows 1 and 2.
const shape_case shape_cases[] = {
    {"single mark",
     {".......", ".......", ".......", "...#...", ".......", ".......", "......."},
     {".......", ".......", ".......", ".......", ".......", ".......", "......."}},
    {"side-by-side pair",
     {".......", ".......", ".......", "...##..", ".......", ".......", "......."},
     {".......", ".......", ".......", ".......", ".......", ".......", "......."}},
    {"straight run of three",
     {".......", ".......", ".......", "..###..", ".......", ".......", "......."},
     {".......", ".......", ".......", ".......", ".......", ".......", "......."}},
    {"diagonal run of three",
     {".......", ".......", "..#....", "...#...", "....#..", ".......", "......."},
     {".......", ".......", ".......", ".......", ".......", ".......", "......."}},
    {"run of five leaves its middle",
     {".........", ".........", ".........", ".........", "..#####..", ".........", ".........", ".........",
      "........."},
     {".........", ".........", ".........", ".........", "....#....", ".........", ".........", ".........",
      "........."}},
    {"run of seven leaves its middle three",
     {".........", ".........", ".........", ".........", ".#######.", ".........", ".........", ".........",
      "........."},
     {".........", ".........", ".........", ".........", "...###...", ".........", ".........", ".........",
      "........."}},
    {"2x2 block stays",
     {".......", ".......", "..##...", "..##...", ".......", ".......", "......."},
     {".......", ".......", "..##...", "..##...", ".......", ".......", "......."}},
    {"plus stays",
     {".......", ".......", "...#...", "..###..", "...#...", ".......", "......."},
     {".......", ".......", "...#...", "..###..", "...#...", ".......", "......."}},
    {"L of three stays",
     {".......", ".......", "..#....", "..##...", ".......", ".......", "......."},
     {".......", ".......", "..#....", "..##...", ".......", ".......", "......."}},
    {"ring becomes a full block",
     {".......", ".......", "..###..", "..#.#..", "..###..", ".......", "......."},
     {".......", ".......", "..###..", "..###..", "..###..", ".......", "......."}},
    {"cup becomes a 2x3 block",
     {".......", ".......", ".......", "..#.#..", "..###..", ".......", "......."},
     {".......", ".......", ".......", "..###..", "..###..", ".......", "......."}},
    {"runs in columns 1 and 3 vanish",
     {"......", ".#.#..", ".#.#..", ".#.#..", "......", "......"},
     {"......", "......", "......", "......", "......", "......"}},
    {"a raw border mark joins them into a block",
     {"..#...", ".#.#..", ".#.#..", ".#.#..", "......", "......"},
     {"......", ".###..", ".###..", "......", "......", "......"}},
    {"marks on the border never reach the mask",
     {"#######", "#.....#", "#.....#", "#.....#", "#######"},
     {".......", ".......", ".......", ".......", "......."}},
    {"two rows have no inner area", {"#####", "#####"}, {".....", "....."}},
    {"two columns have no inner area", {"##", "##", "##", "##"}, {"..", "..", "..", ".."}},
};

TEST(ChangeMask, ShapesAfterCleanUp)
{
    // The default difference of 100 is far above the limit of 20 for track value 5, so only the
    // clean-up decides these results.
    for (const shape_case& c : shape_cases) {
        EXPECT_EQ(run_mask(c.marks), c.expected) << c.name;
    }
}

TEST(ChangeMask, ThresholdIsStrictAndFollowsTrackC)
{
    // A 2x2 block passes the clean-up unchanged, so the result depends on the threshold alone; a
    // single mark would vanish at any difference.
    const picture block = {"......", "......", "..##..", "..##..", "......", "......"};
    const picture none(6, "......");
    struct threshold_case {
        int track_c;
        int32_t difference;
        bool marked;
    };
    // The limit is four times the track value, and a difference equal to it is not marked: at 5,
    // 20 stays clear and 21 is marked. The negative pairs show that only the magnitude counts.
    const threshold_case cases[] = {
        {0, 0, false},   {0, 1, true},   {5, 20, false},  {5, 21, true},
        {10, 40, false}, {10, 41, true}, {5, -20, false}, {5, -21, true},
    };
    for (const threshold_case& c : cases) {
        EXPECT_EQ(run_mask(block, c.difference, c.track_c), c.marked ? block : none)
            << "C=" << c.track_c << " difference " << c.difference;
    }
}

}  // namespace

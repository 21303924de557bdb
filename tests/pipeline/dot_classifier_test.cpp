// The temporal dot classifier's tests and outcomes.
#include <gtest/gtest.h>

#include <functional>

#include "pipeline/pipeline.h"
#include "tests/pipeline/stage_fixture.h"

namespace {

// The classifier reads rows -2..+2 and columns -1..+1 around the pixel: frames of 3 x 5 pixels with
// a wider stride, pixel under test at row 2, column 1.
constexpr int32_t frame_w = 3;
constexpr int32_t frame_h = 5;
constexpr int32_t frame_stride = 6;

enum which_frame { earlier = 0, middle = 1, later = 2 };

// Pixel of frame `which` at offset (r, c) from the pixel under test.
using neighbourhood = std::function<PIXEL_YC(which_frame which, int32_t r, int32_t c)>;

struct verdict {
    int32_t result;
    PIXEL_YC out;
};

verdict classify(const neighbourhood& pixels, int32_t current_offset, const int (&track)[3])
{
    stage_settings s(frame_w, frame_h, frame_stride);
    s.track[0] = track[0];
    s.track[1] = track[1];
    s.track[2] = track[2];
    test_frame frames[3];
    for (int k = 0; k < 3; ++k) {
        frames[k] = make_frame(frame_w, frame_h, frame_stride, PIXEL_YC{0, 0, 0});
        for (int32_t r = -2; r <= 2; ++r) {
            for (int32_t c = -1; c <= 1; ++c) {
                frames[k].at(r + 2, c + 1) = pixels(static_cast<which_frame>(k), r, c);
            }
        }
    }
    // out starts as a value no path writes, so every component is seen to be written.
    PIXEL_YC out{-32768, -32768, -32768};
    const int32_t result = classify_dot_pixel(thresholds_of(&s.filter).classifier, &s.info, &frames[earlier].at(2, 1),
                                              &frames[middle].at(2, 1), &frames[later].at(2, 1), &out, current_offset);
    return verdict{result, out};
}

PIXEL_YC luma(int32_t y) { return PIXEL_YC{static_cast<int16_t>(y), 0, 0}; }

// Middle row 0 is low, high, low and the other rows high, low, high; the neighbouring frames hold
// the pattern inverted.
neighbourhood dot_pattern(int32_t amplitude)
{
    return [amplitude](which_frame which, int32_t r, int32_t c) {
        const bool high = (r == 0) == (c == 0);
        const bool inverted = which != middle;
        return luma(500 + ((high != inverted) ? amplitude : -amplitude));
    };
}

neighbourhood checkerboard()
{
    return [](which_frame which, int32_t r, int32_t c) {
        const bool high = ((r + c) % 2 == 0) != (which != middle);
        return luma(high ? 600 : 400);
    };
}

neighbourhood flat(int32_t y)
{
    return [y](which_frame, int32_t, int32_t) { return luma(y); };
}

// The six condition bits without 0x80: only the earlier pair agrees with the blocks and the areas.
neighbourhood earlier_pair_case(int32_t shift, int32_t earlier_centre, int32_t later_y, int16_t earlier_cb)
{
    return [=](which_frame which, int32_t r, int32_t c) -> PIXEL_YC {
        if (which == earlier) {
            return (r == 0 && c == 0) ? PIXEL_YC{static_cast<int16_t>(earlier_centre), earlier_cb, 0}
                                      : luma(600 + shift);
        }
        if (which == later) {
            return luma(later_y);
        }
        int32_t y = 740;
        if ((r == 0) != (c == 0) && r >= -1 && r <= 1) {
            y = 600;
        } else if (r != 0 && c != 0 && r >= -1 && r <= 1) {
            y = 1040;
        } else if (c == 0 && (r == -2 || r == 2)) {
            y = 900;
        }
        return luma(y + shift);
    };
}

struct expectation {
    int32_t result;
    PIXEL_YC out;
};

struct classifier_case {
    const char* name;
    neighbourhood pixels;
    int track[3];              // "A", "B", "C"
    expectation by_offset[3];  // current_offset -1, 0, +1
};

const PIXEL_YC p500 = luma(500);

const classifier_case classifier_cases[] = {
    {"dot pattern, amplitude 100, later pair", dot_pattern(100), {5, 5, 5}, {{1, p500}, {1, p500}, {1, p500}}},
    {"amplitude 25: differences of exactly 50 are no contrast",
     dot_pattern(25),
     {5, 5, 5},
     {{0, luma(475)}, {0, luma(525)}, {0, luma(475)}}},
    {"amplitude 29: column test withdraws the vertical contrast",
     dot_pattern(29),
     {5, 5, 5},
     {{0, luma(471)}, {0, luma(529)}, {0, luma(471)}}},
    {"amplitude 30: column differences of exactly 60 do not withdraw",
     dot_pattern(30),
     {5, 5, 5},
     {{1, p500}, {1, p500}, {1, p500}}},
    {"checkerboard: static at offset 0 through rows +-2",
     checkerboard(),
     {5, 5, 5},
     {{1, p500}, {1, luma(600)}, {1, p500}}},
    {"flat area: static at offset 0 only", flat(500), {5, 5, 5}, {{0, p500}, {1, p500}, {0, p500}}},
    {"earlier pair when 0x80 stays clear",
     earlier_pair_case(0, 260, 62, 0),
     {5, 5, 5},
     {{1, p500}, {1, p500}, {1, p500}}},
    {"negative averages truncate toward zero",
     earlier_pair_case(-800, -539, -737, -3),
     {5, 5, 5},
     {{1, PIXEL_YC{-299, -1, 0}}, {1, PIXEL_YC{-299, -1, 0}}, {1, PIXEL_YC{-299, -1, 0}}}},
    {"A at 0: no block agreement, nothing repaired",
     dot_pattern(100),
     {0, 5, 5},
     {{0, luma(400)}, {0, luma(600)}, {0, luma(400)}}},
    {"B at 0: nothing is static", flat(500), {5, 0, 5}, {{0, p500}, {0, p500}, {0, p500}}},
    {"C at 0: smoothness never withdraws", dot_pattern(29), {5, 5, 0}, {{1, p500}, {1, p500}, {1, p500}}},
};

TEST(DotClassifier, WorkedExamplesAtEveryOffset)
{
    for (const classifier_case& c : classifier_cases) {
        for (int32_t offset = -1; offset <= 1; ++offset) {
            const verdict v = classify(c.pixels, offset, c.track);
            const expectation& e = c.by_offset[offset + 1];
            EXPECT_EQ(v.result, e.result) << c.name << ", current_offset " << offset;
            EXPECT_EQ(v.out, e.out) << c.name << ", current_offset " << offset << ": out " << v.out.y << "," << v.out.cb
                                    << "," << v.out.cr;
        }
    }
}

// Chroma areas that move by more than t_area_chroma (350 at "A" 5, 250 at "A" 0) withdraw 0x10.
TEST(DotClassifier, ChromaChangeInTheAreaPreventsRepair)
{
    struct chroma_case {
        int track_a;
        int16_t later_cr;
        int32_t result;
    };
    // The block test needs "A" > 0, so only the boundary at "A" 5 and 10 can be seen through a repair.
    const chroma_case cases[] = {{5, 350, 1}, {5, 351, 0}, {10, 450, 1}, {10, 451, 0}};
    for (const chroma_case& c : cases) {
        neighbourhood base = dot_pattern(100);
        neighbourhood pixels = [&](which_frame which, int32_t r, int32_t col) {
            PIXEL_YC p = base(which, r, col);
            if (which == later) {
                p.cr = c.later_cr;
            }
            return p;
        };
        const int track[3] = {c.track_a, 5, 5};
        EXPECT_EQ(classify(pixels, 1, track).result, c.result) << "A=" << c.track_a << " cr " << c.later_cr;
    }
}

}  // namespace

// The horizontal dot reduction against reference lines.
#include <cmath>

#include <gtest/gtest.h>

#include "reference_lines.h"

namespace {

void run_horizontal(filter_state& st, luma_frame& prev, luma_frame& edit, luma_frame& next, int32_t track)
{
    luma_frame temp = edit;
    FILTER_PROC_INFO pi = proc_info_for(edit, temp);
    horizontal_dot_reduction(st, 0, &pi, prev.data(), next.data(), static_cast<int16_t>(track * 40),
                             static_cast<int16_t>(track * 20));
}

float leftover_pattern(int32_t e) { return e % 2 == 1 ? 1050.0f : 950.0f; }

// With the suppression limits at 0 nothing is zeroed, so the rebuilt line of the last row, which the
// pass leaves in line_b, is the loaded line to within rounding: eight copies of pixel 0, the row,
// eight copies of pixel w - 1, and from 16 + w on the entries carried from row to row since before
// the pass.
class row_layout : public testing::TestWithParam<int32_t> {};

TEST_P(row_layout, pads_the_row_with_eight_copies_and_keeps_the_rest)
{
    const int32_t w = GetParam();
    test_state s;
    s.st.limit_far = s.st.limit_mid = s.st.limit_near = 0.0f;
    luma_frame edit(w, 4, [](int32_t r, int32_t c) { return 100 + 5 * c - 40 * r; });
    luma_frame far = shifted(edit, 2000);
    fill_line(s.st.line_b, 0, 1024, leftover_pattern);
    run_horizontal(s.st, far, edit, far, 5);

    const float* line = s.st.line_b;
    for (int32_t e = 0; e < 8; ++e) ASSERT_NEAR(line[e], edit.y(3, 0), 0.05) << "e=" << e;
    for (int32_t j = 0; j < w; ++j) ASSERT_NEAR(line[8 + j], edit.y(3, j), 0.05) << "j=" << j;
    for (int32_t e = 8 + w; e < 16 + w; ++e) ASSERT_NEAR(line[e], edit.y(3, w - 1), 0.05) << "e=" << e;
    for (int32_t e = 16 + w; e < 1024; ++e) ASSERT_NEAR(line[e], leftover_pattern(e), 0.05) << "e=" << e;
}

INSTANTIATE_TEST_SUITE_P(widths, row_layout, testing::Values(720, 333, 1));

struct rules_case {
    const char* name;
    int32_t w;
    int32_t h;
    int32_t track;
};

class horizontal_rules : public testing::TestWithParam<rules_case> {};

// The whole pass against the reference route, with a known pattern in the entries of line_b that
// the rows do not load: the first and last pixels of every row depend on them, the first row on the
// pattern and every later row on the row before.
TEST_P(horizontal_rules, matches_the_reference_rows_and_their_leftovers)
{
    const rules_case k = GetParam();
    std::mt19937 gen(k.w * 31 + k.h + k.track);
    // Pixel-by-pixel dots along the rows, continued by the pattern in the leftover entries, so that
    // the first pixels' candidates depend on it. Rows sit on steps of half the neighbour threshold;
    // away from the row ends the lumas get noise in the same steps and reach below zero, so that
    // negative candidates truncate toward zero.
    const int32_t unit = std::max(k.track * 20, 10);
    std::uniform_int_distribution<int32_t> step(-1200 / unit, 4);
    luma_frame edit(k.w, k.h, [&](int32_t r, int32_t c) {
        const int32_t noise = (c >= 12 && c < k.w - 12) ? unit * step(gen) : 0;
        return 1000 + (c % 2 == 1 ? 50 : -50) + unit * ((r * 5) % 7) + noise;
    });
    luma_frame prev = offset_frame(edit, k.track * 20, gen);
    luma_frame next = offset_frame(edit, k.track * 20, gen);

    test_state ref;
    fill_line(ref.st.line_b, 0, 1024, leftover_pattern);
    luma_frame expected = edit;
    reference_horizontal(ref.st, expected, prev, next, k.track * 40, k.track * 20);

    // The pattern matters: a cleared line gives other first and last pixels.
    test_state cleared;
    luma_frame cleared_result = edit;
    reference_horizontal(cleared.st, cleared_result, prev, next, k.track * 40, k.track * 20);
    ASSERT_FALSE(same_pixels(cleared_result, expected));

    test_state s;
    fill_line(s.st.line_b, 0, 1024, leftover_pattern);
    const luma_frame before = edit;
    run_horizontal(s.st, prev, edit, next, k.track);
    int32_t negative = 0;
    for (int32_t i = 0; i < k.h; ++i) {
        for (int32_t j = 0; j < k.w; ++j) negative += edit.y(i, j) < 0 && edit.y(i, j) != before.y(i, j) ? 1 : 0;
    }
    EXPECT_GT(negative, 0);
    EXPECT_TRUE(same_pixels(edit, expected));
    EXPECT_TRUE(same_bits(s.st.line_b, ref.st.line_b, 1024));
    EXPECT_TRUE(only_luma_inside_differs(edit, before));

    int32_t written = 0;
    for (int32_t i = 0; i < k.h; ++i) {
        for (int32_t j = 0; j < k.w; ++j) written += edit.y(i, j) != before.y(i, j) ? 1 : 0;
    }
    EXPECT_GT(written, k.w * k.h / 16);
}

INSTANTIATE_TEST_SUITE_P(cases, horizontal_rules,
                         testing::Values(rules_case{"defaults", 64, 9, 5}, rules_case{"two_rows", 160, 2, 5},
                                         rules_case{"track_zero", 31, 7, 0}, rules_case{"strong", 720, 6, 10}),
                         [](const testing::TestParamInfo<rules_case>& info) { return info.param.name; });

TEST(horizontal_dot_reduction, leaves_a_frame_one_row_high_unchanged)
{
    test_state s;
    luma_frame edit(50, 1, [](int32_t, int32_t c) { return (c % 2) * 900 - 450; });
    luma_frame far = shifted(edit, 3000);
    const luma_frame before = edit;
    const std::vector<float> line_before = line_copy(s.st.line_b);
    run_horizontal(s.st, far, edit, far, 0);
    EXPECT_TRUE(same_pixels(edit, before));
    EXPECT_TRUE(same_bits(s.st.line_b, line_before.data(), 1024));
}

}  // namespace

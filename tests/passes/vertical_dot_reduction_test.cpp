// The vertical dot reduction against reference lines.
#include <cmath>

#include <gtest/gtest.h>

#include "pass_test_support.h"
#include "reference_lines.h"

namespace {

struct vertical_thresholds {
    float neighbour;
    float change;
    float same_sign;
    float opposite_sign;
};

// The values the frame driver derives from "縦A" and "縦B".
vertical_thresholds thresholds_for(int32_t track_a, int32_t track_b)
{
    return {static_cast<float>(track_a * 8), static_cast<float>(track_a * 4), static_cast<float>(track_b * 20),
            static_cast<float>(track_b * 50)};
}

void run_vertical(filter_state& st, luma_frame& prev, luma_frame& edit, luma_frame& next, vertical_thresholds t)
{
    luma_frame temp = edit;
    FILTER_PROC_INFO pi = proc_info_for(edit, temp);
    vertical_dot_reduction(st, 0, &pi, prev.data(), edit.data(), next.data(), t.neighbour, t.change, t.same_sign,
                           t.opposite_sign);
}

// ---- the column suppressor ----

struct suppressor_case {
    const char* name;
    int32_t track_b;
    int32_t start;                // where the run begins in the 256-coefficient half
    std::vector<float> run;       // the rest of the half holds positive values that form no pattern
    std::vector<int32_t> zeroed;  // offsets into the run that become +0.0
};

class column_suppressor : public testing::TestWithParam<suppressor_case> {};

TEST_P(column_suppressor, zeroes_the_ends_of_alternating_runs)
{
    const suppressor_case k = GetParam();
    test_state s;
    float* line = s.st.line_b;
    fill_line(line, 0, 1024, [](int32_t e) { return 1000.0f + static_cast<float>(e); });
    for (size_t i = 0; i < k.run.size(); ++i) line[256 + k.start + i] = k.run[i];
    fill_line(s.st.line_a, 0, 1024, [](int32_t e) { return -3.0f - static_cast<float>(e); });
    const std::vector<float> before = line_copy(line);
    const std::vector<float> scratch_before = line_copy(s.st.line_a);

    const vertical_thresholds t = thresholds_for(5, k.track_b);
    suppress_column_dot_pattern(s.st, 0, line, t.same_sign, t.opposite_sign);

    std::vector<float> expected = before;
    for (int32_t offset : k.zeroed) expected[256 + k.start + offset] = 0.0f;
    EXPECT_TRUE(same_bits(line, expected.data(), 1024)) << k.name;
    // The scratch holds the result; the rest of line_a is untouched.
    EXPECT_TRUE(same_bits(s.st.line_a + 256, expected.data() + 256, 256));
    EXPECT_TRUE(same_bits(s.st.line_a, scratch_before.data(), 256));
    EXPECT_TRUE(same_bits(s.st.line_a + 512, scratch_before.data() + 512, 512));
}

std::vector<float> alternating(int32_t count, float magnitude)
{
    std::vector<float> run;
    for (int32_t i = 0; i < count; ++i) run.push_back(i % 2 == 0 ? magnitude : -magnitude);
    return run;
}

std::vector<int32_t> every_offset(int32_t count)
{
    std::vector<int32_t> all;
    for (int32_t i = 0; i < count; ++i) all.push_back(i);
    return all;
}

// "縦B" = 5 gives the limits 100 (same sign) and 250 (opposite signs).
INSTANTIATE_TEST_SUITE_P(
    cases, column_suppressor,
    testing::Values(
        suppressor_case{"run_of_five_loses_both_ends", 5, 100, alternating(5, 50.0f), {0, 4}},
        suppressor_case{"distance_one_difference_300_is_too_large", 5, 100, alternating(5, 150.0f), {}},
        suppressor_case{"limits_zero_zero_nothing", 0, 100, alternating(5, 50.0f), {}},
        suppressor_case{"distance_three_magnitude_is_tested", 5, 100, {50.0f, -50.0f, 50.0f, -250.0f, 50.0f}, {}},
        suppressor_case{"plus_zero_at_distance_two_is_positive", 5, 60, {10.0f, -20.0f, 0.0f, -20.0f, 10.0f}, {0, 4}},
        suppressor_case{"minus_zero_at_distance_two_is_negative", 5, 60, {10.0f, -20.0f, -0.0f, -20.0f, 10.0f}, {}},
        suppressor_case{"plus_zero_first_passes_the_sign_tests", 5, 60, {0.0f, -20.0f, 10.0f, -20.0f, 10.0f}, {0, 4}},
        suppressor_case{"minus_zero_first_blocks_both_patterns", 5, 60, {-0.0f, -20.0f, 10.0f, -20.0f, 10.0f}, {}},
        suppressor_case{"run_at_the_start", 5, 0, alternating(5, 50.0f), {0, 4}},
        suppressor_case{"run_at_the_end", 5, 251, alternating(5, 50.0f), {0, 4}},
        // Every test reads the run as loaded: zeroing as it went would break the later patterns.
        suppressor_case{"whole_half_alternating", 5, 0, alternating(256, 50.0f), every_offset(256)}),
    [](const testing::TestParamInfo<suppressor_case>& info) { return info.param.name; });

// ---- the column line ----

// With "縦B" = 0 nothing is zeroed, so the rebuilt line of the last column, which the pass leaves in
// line_b, is the loaded line to within rounding: P copies of row 0, the column, P copies of row
// h - 1 and, for odd h, entry 511 carried from column to column since before the pass.
struct layout_case {
    int32_t h;
    int32_t pad;
};

class column_layout : public testing::TestWithParam<layout_case> {};

TEST_P(column_layout, pads_the_column_to_512_samples)
{
    const layout_case k = GetParam();
    test_state s;
    const int32_t w = 5;
    luma_frame edit(w, k.h, [](int32_t r, int32_t c) { return 200 + 3 * r + 50 * c; });
    luma_frame prev = shifted(edit, 500);
    luma_frame next = shifted(edit, -500);
    s.st.line_b[511] = 777.0f;
    run_vertical(s.st, prev, edit, next, thresholds_for(5, 0));

    const float* line = s.st.line_b;
    const int32_t last = w - 1;
    for (int32_t e = 0; e < k.pad; ++e) ASSERT_NEAR(line[e], edit.y(0, last), 0.05) << "e=" << e;
    for (int32_t r = 0; r < k.h; ++r) ASSERT_NEAR(line[k.pad + r], edit.y(r, last), 0.05) << "r=" << r;
    for (int32_t e = k.pad + k.h; e < 2 * k.pad + k.h; ++e) ASSERT_NEAR(line[e], edit.y(k.h - 1, last), 0.05);
    if (k.h % 2 == 1) {
        EXPECT_NEAR(line[511], 777.0, 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, column_layout,
                         testing::Values(layout_case{480, 16}, layout_case{479, 16}, layout_case{101, 205},
                                         layout_case{2, 255}));

// ---- the write-back ----

// With nothing zeroed the rebuilt value lies a hair from the luma; + 0.5 and truncation toward zero
// give the luma back for y >= 0 and y + 1 for y < 0 (-5 + 0.5 truncates to -4). With "縦A" = 0 every
// such change is written, since neighbouring frames and columns all differ.
TEST(vertical_dot_reduction, candidate_adds_a_half_and_truncates_toward_zero)
{
    test_state s;
    luma_frame edit(23, 40, [](int32_t r, int32_t c) { return (c * 7 + r * 3) % 61 - 30; });
    luma_frame prev = shifted(edit, 300);
    luma_frame next = shifted(edit, 400);
    const luma_frame before = edit;
    run_vertical(s.st, prev, edit, next, thresholds_for(0, 0));
    for (int32_t r = 0; r < edit.h; ++r) {
        for (int32_t c = 0; c < edit.w; ++c) {
            const int32_t y = before.y(r, c);
            ASSERT_EQ(edit.y(r, c), y < 0 ? y + 1 : y) << "r=" << r << " c=" << c;
        }
    }
}

// Candidate lumas for every column, read from the line the pass leaves behind: a column's candidates
// depend on its own lumas only (even h), so a two-column frame holding it twice gives them.
std::vector<std::vector<int32_t>> candidates_by_column(const luma_frame& edit, vertical_thresholds t)
{
    std::vector<std::vector<int32_t>> out;
    const int32_t pad = (512 - edit.h) / 2;
    for (int32_t c = 0; c < edit.w; ++c) {
        test_state s;
        luma_frame twice(2, edit.h, [&](int32_t r, int32_t) { return edit.y(r, c); });
        luma_frame far = shifted(twice, 5000);
        run_vertical(s.st, far, twice, far, t);
        std::vector<int32_t> column;
        for (int32_t r = 0; r < edit.h; ++r) {
            const double lifted = static_cast<double>(s.st.line_b[pad + r]) + 0.5;
            column.push_back(static_cast<int16_t>(static_cast<int32_t>(std::trunc(lifted))));
        }
        out.push_back(column);
    }
    return out;
}

struct rules_case {
    const char* name;
    int32_t w;
    int32_t track_a;
    int32_t track_b;
};

class vertical_rules : public testing::TestWithParam<rules_case> {};

TEST_P(vertical_rules, writes_only_clear_changes_in_place_from_the_left)
{
    const rules_case k = GetParam();
    const int32_t h = 32;
    const vertical_thresholds t = thresholds_for(k.track_a, k.track_b);
    // Period-4 dots down the columns, on lumas in steps of half the neighbour threshold, so that
    // horizontal differences equal to the threshold occur.
    std::mt19937 gen(k.w * 100 + k.track_a);
    std::uniform_int_distribution<int32_t> step(0, 4);
    const int32_t unit = std::max(static_cast<int32_t>(t.neighbour) / 2, 10);
    luma_frame edit(k.w, h, [&](int32_t r, int32_t) { return 400 + ((r / 2) % 2 == 0 ? 60 : -60) + unit * step(gen); });
    luma_frame prev = offset_frame(edit, static_cast<int32_t>(t.change), gen);
    luma_frame next = offset_frame(edit, static_cast<int32_t>(t.change), gen);
    const auto candidates = candidates_by_column(edit, t);

    luma_frame expected = edit;
    int32_t written = 0;
    int32_t kept = 0;
    const auto clear = [](int32_t a, int32_t b, float threshold) { return std::abs(a - b) > threshold; };
    for (int32_t c = 0; c < k.w; ++c) {
        const int32_t left = c == 0 ? 1 : c - 1;
        const int32_t right = c == k.w - 1 ? k.w - 2 : c + 1;
        for (int32_t r = 0; r < h; ++r) {
            const int32_t y = expected.y(r, c);
            const int32_t candidate = candidates[c][r];
            if (clear(y, candidate, t.change) && clear(y, prev.y(r, c), t.change) && clear(y, next.y(r, c), t.change) &&
                (clear(y, expected.y(r, left), t.neighbour) || clear(y, expected.y(r, right), t.neighbour))) {
                expected.at(r, c).y = static_cast<int16_t>(candidate);
                ++written;
            } else if (candidate != y) {
                ++kept;
            }
        }
    }
    ASSERT_GT(written, 0);
    ASSERT_GT(kept, 0);

    test_state s;
    const luma_frame before = edit;
    run_vertical(s.st, prev, edit, next, t);
    EXPECT_TRUE(same_pixels(edit, expected));
    EXPECT_TRUE(only_luma_inside_differs(edit, before));
}

INSTANTIATE_TEST_SUITE_P(cases, vertical_rules,
                         testing::Values(rules_case{"defaults", 9, 5, 5}, rules_case{"two_columns", 2, 5, 5},
                                         rules_case{"track_a_zero", 7, 0, 5}, rules_case{"strong", 12, 10, 8}),
                         [](const testing::TestParamInfo<rules_case>& info) { return info.param.name; });

// A frame one column wide has no horizontal neighbour, so no pixel is rewritten, yet its column is
// rebuilt as any other: line_b holds the rebuilt line afterwards, which the horizontal pass reads
// (for odd heights entry 511 keeps what it held). Full-range lumas, neighbouring frames that differ
// everywhere and thresholds that every other test passes.
TEST(vertical_dot_reduction, rebuilds_a_frame_one_column_wide_and_rewrites_no_pixel)
{
    std::mt19937 gen(24);
    auto any_luma = [&](int32_t, int32_t) { return static_cast<int32_t>(gen() % 65536) - 32768; };
    for (int32_t h : {1, 2, 20, 21, 479, 480}) {
        test_state s;
        test_state ref;
        for (int32_t e = 0; e < 1024; ++e) s.st.line_b[e] = ref.st.line_b[e] = static_cast<float>(e) * 0.5f - 7.0f;
        luma_frame edit(1, h, any_luma);
        luma_frame prev(1, h, any_luma);
        luma_frame next(1, h, any_luma);
        const luma_frame before = edit;
        const vertical_thresholds t = thresholds_for(0, 10);
        run_vertical(s.st, prev, edit, next, t);
        EXPECT_TRUE(same_pixels(edit, before)) << "h " << h;
        reference_column(ref.st, before, 0, t.same_sign, t.opposite_sign);
        EXPECT_TRUE(same_bits(s.st.line_b, ref.st.line_b, 1024)) << "h " << h;
        EXPECT_TRUE(same_bits(s.st.line_a, ref.st.line_a, 512)) << "h " << h;
        EXPECT_TRUE(same_bits(s.st.line_c, ref.st.line_c, 512)) << "h " << h;
    }
}

}  // namespace

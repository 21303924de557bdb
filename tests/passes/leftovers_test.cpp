// What each pass leaves in line_b is what the next pass of the same frame finds there: the
// temporal detail pass leaves its last column line and last pixel, the vertical pass its last
// column (carrying entry 511 from column to column when h is odd), and the horizontal pass's first
// row rebuilds with those entries.

#include <gtest/gtest.h>

#include "reference_lines.h"

namespace {

// The temporal detail pass leaves in line_b[8, 1024) the whole line rebuilt for plane_b's last
// column, the entries from h on included, which the line passes of the frame read. The column is
// rebuilt here from the frames alone, through the scalar twins.
TEST(temporal_leftovers, line_b_holds_the_last_column_line_of_plane_b)
{
    const int32_t w = 29;
    const int32_t h = 37;
    luma_frame prev(w, h, textured_luma(41));
    luma_frame edit(w, h, textured_luma(42));
    luma_frame next(w, h, textured_luma(43));
    luma_frame temp(w, h, [](int32_t, int32_t) { return 0; });
    FILTER_PROC_INFO pi = proc_info_for(edit, temp);
    test_state s;
    temporal_detail_pass(s.st, 0, &pi, prev.data(), next.data());

    alignas(16) float row[1024];
    alignas(16) float analysed[1024];
    alignas(16) float a[1024];
    alignas(16) float b[1024] = {};
    alignas(16) float c[1024];
    for (int32_t i = 0; i < h; ++i) {
        for (int32_t j = 0; j < 1024; ++j) {
            row[j] = 0.0f;
            if (j < w) {
                float vec[8];
                float coeffs[8];
                for (int32_t e = 0; e < 8; ++e) {
                    vec[e] = static_cast<float>((e < 4 ? prev : (e == 4 ? edit : next)).y(i, j));
                }
                d4_forward_scalar(vec, 8, coeffs);
                row[j] = coeffs[5];
            }
        }
        d4_forward_c(row, 1024, analysed);
        b[i] = analysed[1023];  // plane_b's last column after the row analysis
    }
    const float gain = s.st.detail_gain;
    d4_forward_c(b, 1024, c);
    d4_approx_inverse_c(c, 512, a);
    d4_forward_c(a, 1024, b);
    for (int32_t m = 512; m < 1024; ++m) {
        b[m] = b[m] * gain;
        c[m] = c[m] * gain;
    }
    d4_inverse_c(b, 512, a);
    d4_approx_forward_c(a, 1024, c);
    d4_inverse_c(c, 512, b);
    EXPECT_TRUE(same_bits(s.st.line_b + 8, b + 8, 1024 - 8));
}

struct leftovers_case {
    const char* name;
    bool vertical_on;
    int32_t w;  // 1: the vertical pass rebuilds the one column and writes nothing back
};

class pass_leftovers : public testing::TestWithParam<leftovers_case> {};

TEST_P(pass_leftovers, carry_from_pass_to_pass)
{
    const bool vertical_on = GetParam().vertical_on;
    const int32_t w = GetParam().w;
    const int32_t h = 33;  // odd: entry 511 of the column line is never loaded
    luma_frame prev(w, h, textured_luma(31));
    luma_frame edit(w, h, textured_luma(32));
    luma_frame next(w, h, textured_luma(33));
    luma_frame temp(w, h, [](int32_t, int32_t) { return 0; });
    FILTER_PROC_INFO pi = proc_info_for(edit, temp);
    test_state s;
    temporal_detail_pass(s.st, 0, &pi, prev.data(), next.data());

    // The temporal detail pass: entries 8 on hold the line rebuilt for plane_b's last column, whose
    // first h entries went back into that column; entries 0 to 7 the last pixel's rebuilt vector.
    const float* line = s.st.line_b;
    for (int32_t r = 8; r < h; ++r) ASSERT_EQ(line[r], s.st.plane_b[r * 1024 + 1023]) << "r=" << r;
    float vec[8];
    float coeffs[8];
    float rebuilt[8];
    for (int32_t e = 0; e < 8; ++e) {
        vec[e] = static_cast<float>((e < 4 ? prev : (e == 4 ? edit : next)).y(h - 1, w - 1));
    }
    d4_forward_scalar(vec, 8, coeffs);
    coeffs[5] = s.st.plane_a[(h - 1) * 1024 + w - 1];
    d4_inverse_scalar(coeffs, coeffs + 4, 4, rebuilt);
    EXPECT_TRUE(same_bits(line, rebuilt, 8));
    const std::vector<float> after_temporal = line_copy(line);

    // The second route starts from the same leftovers.
    test_state ref;
    std::copy(after_temporal.begin(), after_temporal.end(), ref.st.line_b);
    luma_frame expected = edit;
    if (vertical_on) {
        vertical_dot_reduction(s.st, 0, &pi, prev.data(), edit.data(), next.data(), 40.0f, 20.0f, 100.0f, 250.0f);
        for (int32_t c = 0; c < w; ++c) reference_column(ref.st, expected, c, 100.0f, 250.0f);
        EXPECT_TRUE(same_bits(line, ref.st.line_b, 512));
        EXPECT_TRUE(same_bits(line + 512, after_temporal.data() + 512, 512));
        expected = edit;  // the write-back is covered by the vertical pass's own tests
    }

    // Entries from 16 + w on were never cleared: the horizontal pass's first row depends on them.
    reference_horizontal(ref.st, expected, prev, next, 200, 100);
    horizontal_dot_reduction(s.st, 0, &pi, prev.data(), next.data(), 200, 100);
    EXPECT_TRUE(same_pixels(edit, expected));
    EXPECT_TRUE(same_bits(line, ref.st.line_b, 1024));
}

INSTANTIATE_TEST_SUITE_P(vertical, pass_leftovers,
                         testing::Values(leftovers_case{"on", true, 47}, leftovers_case{"off", false, 47},
                                         leftovers_case{"on_one_column", true, 1},
                                         leftovers_case{"off_one_column", false, 1}),
                         [](const testing::TestParamInfo<leftovers_case>& info) { return info.param.name; });

}  // namespace

// The temporal detail pass against reference lines.
#include <cmath>

#include <gtest/gtest.h>

#include "pass_test_support.h"

namespace {

constexpr double h0 = 0.482962906;
constexpr double h1 = 0.836516321;
constexpr double h2 = 0.224143863;
constexpr double h3 = -0.129409522;

int32_t checker(int32_t r, int32_t c) { return ((r + c) % 2 == 0) ? 1 : -1; }

struct temporal_run {
    luma_frame prev;
    luma_frame edit;
    luma_frame next;
    luma_frame temp;
};

temporal_run make_run(int32_t w, int32_t h, const std::function<int32_t(int32_t, int32_t)>& p,
                      const std::function<int32_t(int32_t, int32_t)>& c,
                      const std::function<int32_t(int32_t, int32_t)>& n)
{
    return {luma_frame(w, h, p), luma_frame(w, h, c), luma_frame(w, h, n),
            luma_frame(w, h, [](int32_t, int32_t) { return canary; })};
}

void run_pass(filter_state& st, temporal_run& run, bool same_neighbour = false)
{
    FILTER_PROC_INFO pi = proc_info_for(run.edit, run.temp);
    temporal_detail_pass(st, 0, &pi, run.prev.data(), same_neighbour ? run.prev.data() : run.next.data());
}

TEST(temporal_detail_pass, frames_that_agree_give_back_the_current_luma)
{
    test_state s;
    const auto luma = textured_luma(11);
    temporal_run run = make_run(97, 61, luma, luma, luma);
    const luma_frame edit_before = run.edit;
    run_pass(s.st, run);
    for (int32_t r = 0; r < run.edit.h; ++r) {
        for (int32_t c = 0; c < run.edit.w; ++c) {
            const int32_t y = run.edit.y(r, c);
            const int32_t out = run.temp.y(r, c);
            ASSERT_TRUE(out == y || out == y - 1) << "r=" << r << " c=" << c << " y=" << y << " out=" << out;
        }
    }
    EXPECT_TRUE(same_pixels(run.edit, edit_before));
}

// With a gain of 1 the row and column filtering give back the detection image, so the stored luma
// is the current luma whatever the neighbours hold: every phase and every step has to be right.
TEST(temporal_detail_pass, unit_gain_rebuilds_the_current_frame)
{
    test_state s;
    s.st.detail_gain = 1.0f;
    temporal_run run = make_run(720, 480, textured_luma(1, 4000), textured_luma(2), textured_luma(3, 4000));
    run_pass(s.st, run);
    for (int32_t r = 0; r < run.edit.h; ++r) {
        for (int32_t c = 0; c < run.edit.w; ++c) {
            const int32_t y = run.edit.y(r, c);
            const int32_t out = run.temp.y(r, c);
            ASSERT_TRUE(out == y || out == y - 1) << "r=" << r << " c=" << c << " y=" << y << " out=" << out;
        }
    }
}

// A checkerboard in the detection image varies quickly along the rows and down the columns, so the
// gain scales it: the stored luma is c + h1 * (gain - 1) * (checkerboard part of the kept detail),
// where the kept detail is (h3 - h2) * p + h1 * c - h0 * n.
struct checker_case {
    const char* name;
    float gain;
    int32_t p_amplitude;
    int32_t c_amplitude;
    int32_t n_amplitude;
    bool same_neighbour;  // prev_frame passed as both neighbours
};

class temporal_checkerboard : public testing::TestWithParam<checker_case> {};

TEST_P(temporal_checkerboard, gain_scales_what_varies_quickly_in_both_directions)
{
    const checker_case k = GetParam();
    test_state s;
    s.st.detail_gain = k.gain;
    temporal_run run = make_run(
        64, 48, [&](int32_t r, int32_t c) { return 500 + k.p_amplitude * checker(r, c); },
        [&](int32_t r, int32_t c) { return 1000 + k.c_amplitude * checker(r, c); },
        [&](int32_t r, int32_t c) { return 300 + k.n_amplitude * checker(r, c); });
    run_pass(s.st, run, k.same_neighbour);
    const double n_amplitude = k.same_neighbour ? k.p_amplitude : k.n_amplitude;
    const double kept = (h3 - h2) * k.p_amplitude + h1 * k.c_amplitude - h0 * n_amplitude;
    for (int32_t r = 12; r < 36; ++r) {
        for (int32_t c = 12; c < 52; ++c) {
            const double expected = 1000 + k.c_amplitude * checker(r, c) + h1 * (k.gain - 1.0) * kept * checker(r, c);
            ASSERT_NEAR(run.temp.y(r, c), expected, 1.5) << "r=" << r << " c=" << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(cases, temporal_checkerboard,
                         testing::Values(checker_case{"gain0_prev", 0.0f, 100, 0, 0, false},
                                         checker_case{"gain0_next", 0.0f, 0, 0, 100, false},
                                         checker_case{"gain0_current", 0.0f, 0, 100, 0, false},
                                         checker_case{"gain0_same_neighbour", 0.0f, 100, 0, 0, true},
                                         checker_case{"gain02_next", 0.2f, 0, 0, 100, false},
                                         checker_case{"gain04_all", 0.4f, 60, -80, 100, false},
                                         checker_case{"gain04_same_neighbour", 0.4f, 100, 50, 0, true}),
                         [](const testing::TestParamInfo<checker_case>& info) { return info.param.name; });

// The stored luma is sample 4 of the pixel's rebuilt vector truncated toward zero; plane_a keeps each
// pixel's filtered detail after the pass, so the rebuild can be repeated here.
TEST(temporal_detail_pass, stores_the_rebuilt_sample_truncated_toward_zero)
{
    test_state s;
    const auto negative = [](int32_t r, int32_t c) { return -600 + 37 * ((r * 7 + c * 3) % 11) - 5 * (c % 4); };
    temporal_run run = make_run(41, 23, textured_luma(5), negative, textured_luma(6));
    const luma_frame temp_before = run.temp;
    run_pass(s.st, run);

    int32_t negative_fractions = 0;
    for (int32_t r = 0; r < run.edit.h; ++r) {
        for (int32_t c = 0; c < run.edit.w; ++c) {
            float vec[8];
            float coeffs[8];
            float rebuilt[8];
            for (int32_t e = 0; e < 8; ++e) {
                const luma_frame& f = e < 4 ? run.prev : (e == 4 ? run.edit : run.next);
                vec[e] = static_cast<float>(f.y(r, c));
            }
            d4_forward_scalar(vec, 8, coeffs);
            coeffs[5] = s.st.plane_a[r * 1024 + c];
            d4_inverse_scalar(coeffs, coeffs + 4, 4, rebuilt);
            ASSERT_EQ(run.temp.y(r, c), static_cast<int32_t>(std::trunc(rebuilt[4]))) << "r=" << r << " c=" << c;
            if (rebuilt[4] < 0.0f && std::floor(rebuilt[4]) != std::trunc(rebuilt[4])) ++negative_fractions;
        }
    }
    EXPECT_GT(negative_fractions, 100);
    EXPECT_TRUE(only_luma_inside_differs(run.temp, temp_before));
}

// Plane rows from h on and every work line entry are rewritten before they are read, so a frame's
// result does not depend on what came before it.
struct history_case {
    const char* name;
    int32_t earlier_w;  // 0: no earlier frame, the planes and lines are dirtied instead
    int32_t earlier_h;
};

class temporal_history : public testing::TestWithParam<history_case> {};

TEST_P(temporal_history, result_equals_a_fresh_start)
{
    const history_case k = GetParam();
    const int32_t w = 83;
    const int32_t h = 37;
    temporal_run fresh_run = make_run(w, h, textured_luma(7), textured_luma(8), textured_luma(9));
    temporal_run used_run = fresh_run;
    {
        test_state fresh;
        run_pass(fresh.st, fresh_run);
    }
    test_state used;
    if (k.earlier_w > 0) {
        temporal_run earlier = make_run(k.earlier_w, k.earlier_h, textured_luma(21, 9000), textured_luma(22, 9000),
                                        textured_luma(23, 9000));
        run_pass(used.st, earlier);
    } else {
        for (float* plane : {used.st.plane_a, used.st.plane_b}) {
            fill_line(plane + h * 1024, 0, (1024 - h) * 1024, [](int32_t e) { return e % 3 == 0 ? NAN : 1e30f; });
        }
        for (float* line : {used.st.line_a, used.st.line_b, used.st.line_c}) {
            fill_line(line, 0, 1024, [](int32_t e) { return e % 2 == 0 ? NAN : -7e20f; });
        }
    }
    run_pass(used.st, used_run);
    EXPECT_TRUE(same_pixels(used_run.temp, fresh_run.temp));
}

INSTANTIATE_TEST_SUITE_P(cases, temporal_history,
                         testing::Values(history_case{"after_larger_frame", 720, 480},
                                         history_case{"after_smaller_frame", 16, 5},
                                         history_case{"dirty_planes_and_lines", 0, 0}),
                         [](const testing::TestParamInfo<history_case>& info) { return info.param.name; });

}  // namespace

// The line passes as the frame driver runs them: after the exchange, on the repaired picture, with
// the thresholds it derives from the tracks and the neighbours it fetched, in the order vertical then
// horizontal, on the work lines the temporal detail pass of the same frame left.

#include <gtest/gtest.h>

#include "pass_test_support.h"
#include "tests/support/test_host.h"

namespace {

PIXEL_YC clip_pixel(int32_t frame, int32_t row, int32_t col)
{
    // Dots in space that flip from frame to frame, on a slow ramp.
    const int32_t dots = ((row / 2 + col / 2 + frame) % 2 == 0) ? 160 : -160;
    const int32_t flicker = ((row + col) % 2 == 0) ? 90 : -90;
    return PIXEL_YC{static_cast<int16_t>(900 + 3 * row + 2 * col + dots + (frame % 2 == 0 ? flicker : -flicker)),
                    static_cast<int16_t>(col - row), static_cast<int16_t>(frame * 7)};
}

struct driver_case {
    const char* name;
    int32_t n;
    bool vertical;
    bool horizontal;
};

class driver_line_passes : public testing::TestWithParam<driver_case> {};

TEST_P(driver_line_passes, run_on_the_pixel_pipeline_result)
{
    const driver_case k = GetParam();
    const test_clip clip = make_clip(61, 33, 67, 5, clip_pixel);
    test_host host;
    init_test_host(host, clip);
    // Distinct track values, so that a mixed-up argument shows.
    host.track[4] = 3;
    host.track[5] = 7;
    host.track[6] = 2;

    // The pixel pipeline alone, and the work lines it leaves.
    host.check[0] = 0;
    host.check[1] = 0;
    test_state base;
    frame_outcome expected = run_frame(host, base.st, k.n);
    ASSERT_TRUE(host.faults.empty());

    const int32_t last = static_cast<int32_t>(clip.frames.size()) - 1;
    const PIXEL_YC* prev = clip.frames[k.n == 0 ? 1 : k.n - 1].pixels.data();
    const PIXEL_YC* next = clip.frames[k.n == last ? (k.n == 0 ? 1 : k.n - 1) : k.n + 1].pixels.data();
    FILTER_PROC_INFO pi{};
    pi.ycp_edit = expected.result.data();
    pi.w = clip.w;
    pi.h = clip.h;
    pi.max_w = clip.max_w;
    pi.max_h = clip.h;
    if (k.vertical) {
        vertical_dot_reduction(base.st, 0, &pi, prev, pi.ycp_edit, next, 24.0f, 12.0f, 140.0f, 350.0f);
    }
    if (k.horizontal) {
        horizontal_dot_reduction(base.st, 0, &pi, prev, next, 80, 40);
    }

    host.check[0] = k.vertical ? 1 : 0;
    host.check[1] = k.horizontal ? 1 : 0;
    test_state driven;
    const frame_outcome outcome = run_frame(host, driven.st, k.n);
    EXPECT_TRUE(host.faults.empty());
    EXPECT_EQ(outcome.returned, 1);
    EXPECT_TRUE(outcome.temp_holds_input);
    ASSERT_EQ(outcome.result.size(), expected.result.size());
    EXPECT_TRUE(
        std::equal(outcome.result.begin(), outcome.result.end(), expected.result.begin(),
                   [](const PIXEL_YC& a, const PIXEL_YC& b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }));
    EXPECT_TRUE(same_bits(driven.st.line_b, base.st.line_b, 1024));
}

INSTANTIATE_TEST_SUITE_P(cases, driver_line_passes,
                         testing::Values(driver_case{"both_off", 2, false, false},
                                         driver_case{"vertical_only", 2, true, false},
                                         driver_case{"horizontal_only", 2, false, true},
                                         driver_case{"both_on", 2, true, true},
                                         driver_case{"both_on_first_frame", 0, true, true},
                                         driver_case{"both_on_last_frame", 4, true, true}),
                         [](const testing::TestParamInfo<driver_case>& info) { return info.param.name; });

// The passes change the picture of this clip, so the comparisons above are not between equal frames.
TEST(driver_line_passes, change_the_picture)
{
    const test_clip clip = make_clip(61, 33, 67, 5, clip_pixel);
    test_host host;
    init_test_host(host, clip);
    host.check[0] = 0;
    host.check[1] = 0;
    test_state off;
    const frame_outcome plain = run_frame(host, off.st, 2);
    for (int32_t which = 0; which < 2; ++which) {
        host.check[0] = which == 0 ? 1 : 0;
        host.check[1] = which == 1 ? 1 : 0;
        test_state on;
        const frame_outcome changed = run_frame(host, on.st, 2);
        int32_t differ = 0;
        for (size_t i = 0; i < plain.result.size(); ++i) differ += plain.result[i].y != changed.result[i].y ? 1 : 0;
        EXPECT_GT(differ, 20) << (which == 0 ? "vertical" : "horizontal");
    }
}

}  // namespace

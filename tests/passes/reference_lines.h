// A second route to the line rebuilds of the two dot reductions, through the portable scalar twins,
// on a state of its own whose line_b carries the leftovers from line to line as the passes' does.
#pragma once

#include <cmath>

#include "pass_test_support.h"

// Rebuilds one image row in ref.line_b; entries from 16 + w on keep what ref.line_b held.
inline void reference_row(filter_state& ref, const PIXEL_YC* row, int32_t w)
{
    float* const a = ref.line_a;
    float* const b = ref.line_b;
    float* const c = ref.line_c;
    fill_line(b, 0, 8, [&](int32_t) { return static_cast<float>(row[0].y); });
    fill_line(b, 8, 8 + w, [&](int32_t e) { return static_cast<float>(row[e - 8].y); });
    fill_line(b, 8 + w, 16 + w, [&](int32_t) { return static_cast<float>(row[w - 1].y); });
    d4_forward_c(b, 1024, c);
    d4_approx_inverse_c(c, 512, a);
    d4_forward_c(a, 1024, b);
    suppress_dot_pattern_c(suppress_work_of(ref), 512, b, ref.limit_far, ref.limit_mid, ref.limit_near);
    suppress_dot_pattern_c(suppress_work_of(ref), 512, c, ref.limit_far, ref.limit_mid, ref.limit_near);
    d4_inverse_c(b, 512, a);
    d4_approx_forward_c(a, 1024, c);
    d4_inverse_c(c, 512, b);
}

// Rebuilds column col of frame in ref.line_b[0, 512); for odd h entry 511 keeps what it held.
inline void reference_column(filter_state& ref, const luma_frame& frame, int32_t col, float same_sign_limit,
                             float opposite_sign_limit)
{
    float* const a = ref.line_a;
    float* const b = ref.line_b;
    float* const c = ref.line_c;
    const int32_t h = frame.h;
    const int32_t pad = (512 - h) / 2;
    fill_line(b, 0, pad, [&](int32_t) { return static_cast<float>(frame.y(0, col)); });
    fill_line(b, pad, pad + h, [&](int32_t e) { return static_cast<float>(frame.y(e - pad, col)); });
    fill_line(b, pad + h, 2 * pad + h, [&](int32_t) { return static_cast<float>(frame.y(h - 1, col)); });
    d4_forward_c(b, 512, c);
    d4_approx_inverse_c(c, 256, a);
    d4_forward_c(a, 512, b);
    suppress_column_dot_pattern(ref, 0, b, same_sign_limit, opposite_sign_limit);
    suppress_column_dot_pattern(ref, 0, c, same_sign_limit, opposite_sign_limit);
    d4_inverse_c(b, 256, a);
    d4_approx_forward_c(a, 512, c);
    d4_inverse_c(c, 256, b);
}

// The horizontal pass's write-back applied to frame in place, with the candidates of reference_row.
inline void reference_horizontal(filter_state& ref, luma_frame& frame, const luma_frame& prev, const luma_frame& next,
                                 int32_t neighbour_threshold, int32_t temporal_threshold)
{
    const int32_t h = frame.h;
    for (int32_t i = 0; i < h; ++i) {
        reference_row(ref, &frame.at(i, 0), frame.w);
        const int32_t above = i == 0 ? 1 : i - 1;
        const int32_t below = i == h - 1 ? h - 2 : i + 1;
        for (int32_t j = 0; j < frame.w; ++j) {
            const int32_t y = frame.y(i, j);
            if (std::abs(y - prev.y(i, j)) > temporal_threshold && std::abs(y - next.y(i, j)) > temporal_threshold &&
                (std::abs(y - frame.y(above, j)) > neighbour_threshold ||
                 std::abs(y - frame.y(below, j)) > neighbour_threshold)) {
                frame.at(i, j).y = static_cast<int16_t>(static_cast<int32_t>(std::trunc(ref.line_b[8 + j])));
            }
        }
    }
}

// Vertical dot reduction: removes dot patterns that run down the image columns, in place, one
// column at a time from the left.
//
// Each column is centred in a 512-sample line padded with copies of its end pixels, split with the
// D4 operations at both sample phases, cleaned of alternating detail runs by the column suppressor
// and rebuilt. The rounded result replaces a luma only where it differs clearly from it, from both
// neighbouring frames and from a horizontal neighbour.

#include <cassert>
#include <cmath>
#include <cstdlib>

#include "passes/passes.h"
#include "passes/pass_support.h"
#include "state/filter_state.h"
#include "wavelet/wavelet.h"

namespace {

// Sign bits decide: +0.0 counts as positive, -0.0 as negative.
bool opposite_signs(float a, float b) { return std::signbit(a) != std::signbit(b); }

bool within(float a, float b, float limit)
{
    const float difference = a - b;
    return std::fabs(difference) < limit;
}

// The eight tests between x[p] and its neighbours at distances 1 to 4 in direction step (+1 or -1).
// They stop at the first that fails.
bool column_pattern(const float* x, int32_t p, int32_t step, float same_sign_limit, float opposite_sign_limit)
{
    for (int32_t k = 1; k <= 4; ++k) {
        const float q = x[p + k * step];
        const bool odd = (k % 2) == 1;
        if (opposite_signs(x[p], q) != odd) {
            return false;
        }
        if (!within(x[p], q, odd ? opposite_sign_limit : same_sign_limit)) {
            return false;
        }
    }
    return true;
}

// Loads column c: P copies of row 0, the column, P copies of row h - 1. For odd h entry 511 is not
// written and keeps what line_b held.
void load_column(float* line, const PIXEL_YC* frame, int32_t c, int32_t h, int32_t max_w, int32_t pad)
{
    const float first = static_cast<float>(frame[pixel_index(0, c, max_w)].y);
    const float last = static_cast<float>(frame[pixel_index(h - 1, c, max_w)].y);
    for (int32_t e = 0; e < pad; ++e) {
        line[e] = first;
    }
    for (int32_t r = 0; r < h; ++r) {
        line[pad + r] = static_cast<float>(frame[pixel_index(r, c, max_w)].y);
    }
    for (int32_t e = pad + h; e < 2 * pad + h; ++e) {
        line[e] = last;
    }
}

bool differs_more(int32_t a, int32_t b, float threshold) { return static_cast<float>(std::abs(a - b)) > threshold; }

}  // namespace

void suppress_column_dot_pattern(filter_state& st, int32_t level, float* line, float same_sign_limit,
                                 float opposite_sign_limit)
{
    const float* const x = line + column_details;
    float* const s = st.line_a + column_details;

    // Every test reads the run as it was on entry; the result collects in the scratch.
    for (int32_t p = 0; p <= column_details - 5; ++p) {
        s[p] = x[p];
        if (column_pattern(x, p, +1, same_sign_limit, opposite_sign_limit)) {
            s[p] = 0.0f;
        }
    }
    for (int32_t p = column_details - 4; p < column_details; ++p) {
        s[p] = x[p];
    }
    for (int32_t p = 4; p < column_details; ++p) {
        if (column_pattern(x, p, -1, same_sign_limit, opposite_sign_limit)) {
            s[p] = 0.0f;
        }
    }
    wavelet_copy_line(level)(line + column_details, s, column_details);
}

void vertical_dot_reduction(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info, const PIXEL_YC* prev_frame,
                            PIXEL_YC* edit_frame, const PIXEL_YC* next_frame, float neighbour_threshold,
                            float change_threshold, float same_sign_limit, float opposite_sign_limit)
{
    const int32_t w = proc_info->w;
    const int32_t h = proc_info->h;
    const int32_t max_w = proc_info->max_w;
    if (w < 1 || h < 1) {
        return;
    }
    assert(h <= column_line);
    const int32_t pad = (column_line - h) / 2;

    const d4_kernels d4 = d4_kernels_for_level(level);
    float* const line_a = st.line_a;
    float* const line_b = st.line_b;
    float* const line_c = st.line_c;

    for (int32_t c = 0; c < w; ++c) {
        load_column(line_b, edit_frame, c, h, max_w, pad);
        d4.forward(line_b, column_line, line_c);
        d4.approx_inverse(line_c, column_details, line_a);  // smooth part, one sample late
        d4.forward(line_a, column_line, line_b);
        suppress_column_dot_pattern(st, level, line_b, same_sign_limit, opposite_sign_limit);
        suppress_column_dot_pattern(st, level, line_c, same_sign_limit, opposite_sign_limit);
        d4.inverse(line_b, column_details, line_a);
        d4.approx_forward(line_a, column_line, line_c);  // takes back the delay, beside the cleaned D
        d4.inverse(line_c, column_details, line_b);

        // A frame one column wide has no horizontal neighbour to compare with, so no pixel passes the
        // write-back; the column is still rebuilt, for what the pass leaves in the work lines.
        if (w < 2) {
            continue;
        }
        // In the first and last column the one existing neighbour stands in for the missing one.
        const int32_t left = c == 0 ? 1 : c - 1;
        const int32_t right = c == w - 1 ? w - 2 : c + 1;
        for (int32_t r = 0; r < h; ++r) {
            const std::ptrdiff_t at = pixel_index(r, c, max_w);
            const int32_t y = edit_frame[at].y;
            const int16_t candidate = vertical_candidate(line_b[pad + r]);
            if (!differs_more(y, candidate, change_threshold)) {
                continue;
            }
            if (!differs_more(y, prev_frame[at].y, change_threshold)) {
                continue;
            }
            if (!differs_more(y, next_frame[at].y, change_threshold)) {
                continue;
            }
            const int32_t left_y = edit_frame[pixel_index(r, left, max_w)].y;
            const int32_t right_y = edit_frame[pixel_index(r, right, max_w)].y;
            if (!differs_more(y, left_y, neighbour_threshold) && !differs_more(y, right_y, neighbour_threshold)) {
                continue;
            }
            edit_frame[at].y = candidate;
        }
    }
}

// Horizontal dot reduction: removes dot patterns that run along the image rows, in place, one row
// at a time from the top.
//
// Each row goes into line_b with eight copies of its end pixels on either side, is split with the
// D4 operations at both sample phases, cleaned by suppress_dot_pattern and rebuilt. The truncated
// result replaces a luma only where it differs clearly from both neighbouring frames and from a
// vertical neighbour.

#include <cassert>
#include <cstdlib>

#include "passes/passes.h"
#include "passes/pass_support.h"
#include "state/filter_state.h"
#include "wavelet/wavelet.h"

namespace {

bool differs_more(int32_t a, int32_t b, int32_t threshold) { return std::abs(a - b) > threshold; }

}  // namespace

void horizontal_dot_reduction(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info, const PIXEL_YC* prev_frame,
                              const PIXEL_YC* next_frame, int16_t neighbour_threshold, int16_t temporal_threshold)
{
    const int32_t w = proc_info->w;
    const int32_t h = proc_info->h;
    const int32_t max_w = proc_info->max_w;
    PIXEL_YC* const edit = proc_info->ycp_edit;
    // A frame one row high has no vertical neighbour to compare with: it is left unchanged.
    if (h < 2 || w < 1) {
        return;
    }
    assert(2 * row_pad + w <= row_line);

    const d4_kernels d4 = d4_kernels_for_level(level);
    suppress_fn* suppress = wavelet_suppress(level);
    float* const line_a = st.line_a;
    float* const line_b = st.line_b;
    float* const line_c = st.line_c;

    for (int32_t i = 0; i < h; ++i) {
        PIXEL_YC* const row = edit + pixel_index(i, 0, max_w);
        load_row(line_b, row, w);
        d4.forward(line_b, row_line, line_c);
        d4.approx_inverse(line_c, row_half, line_a);  // smooth part, one sample late
        d4.forward(line_a, row_line, line_b);
        suppress(suppress_work_of(st), row_half, line_b, st.limit_far, st.limit_mid, st.limit_near);
        suppress(suppress_work_of(st), row_half, line_c, st.limit_far, st.limit_mid, st.limit_near);
        d4.inverse(line_b, row_half, line_a);
        d4.approx_forward(line_a, row_line, line_c);  // takes back the delay, beside the cleaned D
        d4.inverse(line_c, row_half, line_b);

        // In the top and bottom row the one existing neighbour stands in for the missing one. The
        // row above has already been rewritten; the row below has not.
        const PIXEL_YC* const above = edit + pixel_index(i == 0 ? 1 : i - 1, 0, max_w);
        const PIXEL_YC* const below = edit + pixel_index(i == h - 1 ? h - 2 : i + 1, 0, max_w);
        for (int32_t j = 0; j < w; ++j) {
            const std::ptrdiff_t at = pixel_index(i, j, max_w);
            const int32_t y = row[j].y;
            if (!differs_more(y, prev_frame[at].y, temporal_threshold)) {
                continue;
            }
            if (!differs_more(y, next_frame[at].y, temporal_threshold)) {
                continue;
            }
            if (!differs_more(y, above[j].y, neighbour_threshold) &&
                !differs_more(y, below[j].y, neighbour_threshold)) {
                continue;
            }
            row[j].y = truncate_to_luma(line_b[row_pad + j]);
        }
    }
}

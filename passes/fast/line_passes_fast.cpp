// The vertical and horizontal dot reductions on the fast path.
//
// Vertical: for an even height the columns do not depend on one another until their write-back,
// so the transforms run a lane block of columns at once; each column is then written back in
// order, left to right, as the plain pass does, since a write-back reads its left neighbour as
// already rewritten and its right neighbour as not yet. The last column goes through the plain
// pass's steps, so that the work lines end as the plain pass leaves them. For an odd height entry
// 511 of the column line carries from column to column: that chain stays with the plain pass.
//
// Horizontal: every row's line carries entries 16 + w .. 1023 from the previous row, so the rows
// form a chain and run one after another, each through the widest line operations that run here.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "passes/fast/fast_passes.h"
#include "passes/pass_support.h"
#include "passes/passes.h"
#include "wavelet/filter_state.h"
#include "wavelet/wavelet.h"

namespace {

bool differs_more(int32_t a, int32_t b, int32_t threshold) { return std::abs(a - b) > threshold; }

// The whole number k for which float(d) > threshold exactly when d > k, for every difference d of
// two 16-bit lumas (0 .. 65535, each exact as a float): the threshold rounded down, clamped to
// that range; never for NaN.
int32_t whole_threshold(float threshold)
{
    if (!(threshold == threshold) || threshold >= 65535.0f) return 65535;
    if (threshold < 0.0f) return -1;
    return static_cast<int32_t>(std::floor(threshold));
}

struct vertical_settings {
    const PIXEL_YC* prev_frame;
    const PIXEL_YC* next_frame;
    PIXEL_YC* edit_frame;
    int32_t w, h, max_w, pad;
    int32_t neighbour_threshold, change_threshold;  // as whole numbers (whole_threshold)
};

// Write-back of pixel (r, c) from its rebuilt value. The left neighbour must already hold its
// final luma and the right one its luma before this pass. Most candidates lie within the change
// threshold of the luma, so that test goes first and the other frames are rarely read.
inline void write_back_pixel(const vertical_settings& v, int32_t r, int32_t c, float rebuilt)
{
    const std::ptrdiff_t at = pixel_index(r, c, v.max_w);
    const int32_t y = v.edit_frame[at].y;
    const int16_t candidate = vertical_candidate(rebuilt);
    if (!differs_more(y, candidate, v.change_threshold) || !differs_more(y, v.prev_frame[at].y, v.change_threshold) ||
        !differs_more(y, v.next_frame[at].y, v.change_threshold)) {
        return;
    }
    const int32_t left = c == 0 ? 1 : c - 1;
    const int32_t right = c == v.w - 1 ? v.w - 2 : c + 1;
    const int32_t left_y = v.edit_frame[pixel_index(r, left, v.max_w)].y;
    const int32_t right_y = v.edit_frame[pixel_index(r, right, v.max_w)].y;
    if (differs_more(y, left_y, v.neighbour_threshold) || differs_more(y, right_y, v.neighbour_threshold)) {
        v.edit_frame[at].y = candidate;
    }
}

// Write-back of column c from its rebuilt line (entry P + r of the line at line[(P + r) * stride]).
void write_back_column(const vertical_settings& v, int32_t c, const float* line, int32_t stride)
{
    for (int32_t r = 0; r < v.h; ++r) write_back_pixel(v, r, c, line[(v.pad + r) * stride]);
}

// Write-back of the lane block's columns c0 .. c0 + lanes - 1, row by row: a pixel's decision reads
// only its own row, where the column to the left is then final and the one to the right untouched,
// just as when the columns are written back one after another.
void write_back_block(const vertical_settings& v, int32_t c0, const float* block, int32_t lanes)
{
    for (int32_t r = 0; r < v.h; ++r) {
        const float* const rebuilt = block + (v.pad + r) * lanes;
        for (int32_t l = 0; l < lanes; ++l) write_back_pixel(v, r, c0 + l, rebuilt[l]);
    }
}

// Columns c0 .. c0 + lanes - 1 into one lane block, padded with copies of the end rows; a fixed
// lane count lets the compiler keep a row's lanes in one vector.
template <int32_t L>
void load_columns_of(const vertical_settings& v, int32_t c0, int32_t lanes, float* block)
{
    const int32_t count = L > 0 ? L : lanes;
    for (int32_t r = 0; r < v.h; ++r) {
        const PIXEL_YC* src = v.edit_frame + pixel_index(r, c0, v.max_w);
        float* dst = block + (v.pad + r) * count;
        for (int32_t l = 0; l < count; ++l) dst[l] = static_cast<float>(src[l].y);
    }
    const float* first = block + v.pad * count;
    const float* last = block + (v.pad + v.h - 1) * count;
    for (int32_t e = 0; e < v.pad; ++e) {
        for (int32_t l = 0; l < count; ++l) block[e * count + l] = first[l];
    }
    for (int32_t e = v.pad + v.h; e < column_line; ++e) {
        for (int32_t l = 0; l < count; ++l) block[e * count + l] = last[l];
    }
}

void load_columns(const vertical_settings& v, int32_t c0, int32_t lanes, float* block)
{
    if (lanes == 8) {
        load_columns_of<8>(v, c0, lanes, block);
    } else if (lanes == 4) {
        load_columns_of<4>(v, c0, lanes, block);
    } else {
        load_columns_of<0>(v, c0, lanes, block);
    }
}

}  // namespace

void vertical_dot_reduction_fast(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info,
                                 const PIXEL_YC* prev_frame, PIXEL_YC* edit_frame, const PIXEL_YC* next_frame,
                                 float neighbour_threshold, float change_threshold, float same_sign_limit,
                                 float opposite_sign_limit)
{
    const int32_t w = proc_info->w;
    const int32_t h = proc_info->h;
    fast_work* const fw = fast_work_for(st);
    if (fw == nullptr || wavelet_column_for_level(level) != column_sse || w < 2 || h < 1 || h % 2 != 0 ||
        h > column_line) {
        vertical_dot_reduction(st, level, proc_info, prev_frame, edit_frame, next_frame, neighbour_threshold,
                               change_threshold, same_sign_limit, opposite_sign_limit);
        return;
    }
    const vertical_settings v{prev_frame,
                              next_frame,
                              edit_frame,
                              w,
                              h,
                              proc_info->max_w,
                              (column_line - h) / 2,
                              whole_threshold(neighbour_threshold),
                              whole_threshold(change_threshold)};
    const d4_lanes_ops& ops = *fw->lanes;
    const int32_t lanes = ops.lanes;
    float* const x = fw->block_x;
    float* const a = fw->block_a;
    float* const b = fw->block_b;
    float* const c = fw->block_c;

    // Blocks of whole lanes, never including the last column.
    int32_t c0 = 0;
    for (; c0 + lanes <= w - 1; c0 += lanes) {
        load_columns(v, c0, lanes, x);
        ops.forward(x, column_line, c, column_details, column_details);
        ops.approx_inverse(c, column_details, a, column_line, column_line);
        ops.forward(a, column_line, b, column_details, column_details);
        ops.suppress_column(b, a, same_sign_limit, opposite_sign_limit);
        ops.suppress_column(c, a, same_sign_limit, opposite_sign_limit);
        ops.inverse(b, column_details, a, column_details, column_details);
        ops.approx_forward(a, column_line, c, column_details, column_details);
        ops.inverse(c, column_details, b, column_details, column_details);
        write_back_block(v, c0, b, lanes);
    }

    // The rest one at a time with the plain steps; the last of them leaves the work lines.
    const d4_kernels d4 = d4_kernels_for_level(level);
    float* const line_a = st.line_a;
    float* const line_b = st.line_b;
    float* const line_c = st.line_c;
    for (; c0 < w; ++c0) {
        load_columns(v, c0, 1, line_b);
        d4.forward(line_b, column_line, line_c);
        d4.approx_inverse(line_c, column_details, line_a);
        d4.forward(line_a, column_line, line_b);
        suppress_column_dot_pattern(st, level, line_b, same_sign_limit, opposite_sign_limit);
        suppress_column_dot_pattern(st, level, line_c, same_sign_limit, opposite_sign_limit);
        d4.inverse(line_b, column_details, line_a);
        d4.approx_forward(line_a, column_line, line_c);
        d4.inverse(line_c, column_details, line_b);
        write_back_column(v, c0, line_b, 1);
    }
}

void horizontal_dot_reduction_fast(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info,
                                   const PIXEL_YC* prev_frame, const PIXEL_YC* next_frame,
                                   int16_t neighbour_threshold, int16_t temporal_threshold)
{
    const int32_t w = proc_info->w;
    const int32_t h = proc_info->h;
    const int32_t max_w = proc_info->max_w;
    fast_work* const fw = fast_work_for(st);
    if (fw == nullptr || wavelet_column_for_level(level) != column_sse || h < 2 || w < 1 ||
        2 * row_pad + w > row_line) {
        horizontal_dot_reduction(st, level, proc_info, prev_frame, next_frame, neighbour_threshold,
                                 temporal_threshold);
        return;
    }
    const d4_line_ops& d4 = *fw->line;
    PIXEL_YC* const edit = proc_info->ycp_edit;
    float* const line_a = st.line_a;
    float* const line_b = st.line_b;
    float* const line_c = st.line_c;
    for (int32_t i = 0; i < h; ++i) {
        PIXEL_YC* const row = edit + pixel_index(i, 0, max_w);
        // Entries from 16 + w on keep the previous row's rebuilt line: the rows form a chain
        // through them, so they run one after another.
        load_row(line_b, row, w);
        d4.forward(line_b, row_line, line_c);
        d4.approx_inverse(line_c, row_half, line_a);
        d4.forward(line_a, row_line, line_b);
        d4.suppress(&st, row_half, line_b, st.limit_far, st.limit_mid, st.limit_near);
        d4.suppress(&st, row_half, line_c, st.limit_far, st.limit_mid, st.limit_near);
        d4.inverse(line_b, row_half, line_a);
        d4.approx_forward(line_a, row_line, line_c);
        d4.inverse(line_c, row_half, line_b);

        // The row above has already been rewritten, the row below not yet.
        const PIXEL_YC* const above = edit + pixel_index(i == 0 ? 1 : i - 1, 0, max_w);
        const PIXEL_YC* const below = edit + pixel_index(i == h - 1 ? h - 2 : i + 1, 0, max_w);
        const PIXEL_YC* const prev = prev_frame + pixel_index(i, 0, max_w);
        const PIXEL_YC* const next = next_frame + pixel_index(i, 0, max_w);
        for (int32_t j = 0; j < w; ++j) {
            const int32_t y = row[j].y;
            if (std::abs(y - prev[j].y) > temporal_threshold && std::abs(y - next[j].y) > temporal_threshold &&
                (std::abs(y - above[j].y) > neighbour_threshold || std::abs(y - below[j].y) > neighbour_threshold)) {
                row[j].y = truncate_to_luma(line_b[row_pad + j]);
            }
        }
    }
}

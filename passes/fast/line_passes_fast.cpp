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
#include <cstring>

#include "passes/fast/fast_passes.h"
#include "passes/fast/line_rows.h"
#include "passes/pass_support.h"
#include "passes/passes.h"
#include "state/filter_state.h"
#include "wavelet/wavelet.h"

namespace {

// The whole number k for which float(d) > threshold exactly when d > k, for every difference d of
// two 16-bit lumas (0 .. 65535, each exact as a float): the threshold rounded down, clamped to
// that range; never for NaN.
int32_t whole_threshold(float threshold)
{
    if (!(threshold == threshold) || threshold >= 65535.0f) return 65535;
    if (threshold < 0.0f) return -1;
    return static_cast<int32_t>(std::floor(threshold));
}

// The most column blocks the fast vertical pass takes (a frame 1024 columns wide in blocks of four).
constexpr int32_t max_column_groups = 256;

// Blocks of a line, count of them around the line's ends: for a column line entries 8b .. 8b + 7 and
// coefficients 4b .. 4b + 3 (the lane operations' blocks), for a row line entries 16b .. 16b + 15
// and coefficients 8b .. 8b + 7 (one step of the wide line operations).
constexpr int32_t column_block = 8;
constexpr int32_t column_blocks = column_line / column_block;
constexpr int32_t row_block = 16;
constexpr int32_t row_blocks = row_line / row_block;
static_assert(column_blocks <= 64 && row_blocks <= 64, "a line's blocks fit in a mask");

// The blocks each block of `blocks` reads at offsets lo .. hi, around the line.
uint64_t blocks_reading(uint64_t blocks, int32_t count, int32_t lo, int32_t hi)
{
    const uint64_t all = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
    uint64_t read = 0;
    for (int32_t d = lo; d <= hi; ++d) {
        const int32_t up = (d % count + count) % count;
        read |= up == 0 ? blocks : ((blocks << up) | (blocks >> (count - up))) & all;
    }
    return read;
}

// The blocks each step of a dot reduction computes for the rebuilt blocks its write-back reads,
// from the last step back. Coefficient pair k of an inverse reads coefficients k - 1 and k; output
// k of a forward reads samples 2k .. 2k + 4; sample j of the approximation inverse reads
// approximations j/2 - 2 .. j/2; the suppressor reads four details either side. (The double-precision
// ends of the approximation inverse come together: for a line end taken alone, the other end's
// samples come out of whatever its approximations hold, and no step reads them.)
struct step_blocks {
    uint64_t rebuilt_coefficients;       // the new approximations, and the cleaned first details
    uint64_t late_rebuilt;               // the late smooth line rebuilt
    uint64_t late_rebuilt_coefficients;  // its approximations and cleaned details
    uint64_t late;                       // the second forward
    uint64_t smooth;                     // the approximation inverse
    uint64_t analysis;                   // the first forward
};

step_blocks step_blocks_for(uint64_t rebuilt, int32_t count)
{
    step_blocks n{};
    n.rebuilt_coefficients = blocks_reading(rebuilt, count, -1, 0);
    n.late_rebuilt = blocks_reading(n.rebuilt_coefficients, count, 0, 1);
    n.late_rebuilt_coefficients = blocks_reading(n.late_rebuilt, count, -1, 0);
    n.late = blocks_reading(n.late_rebuilt_coefficients, count, -1, 1);
    n.smooth = blocks_reading(n.late, count, 0, 1);
    n.analysis = blocks_reading(n.smooth, count, -1, 0) | blocks_reading(n.rebuilt_coefficients, count, -1, 1);
    return n;
}

// The frame rows r0 .. r1 - 1 whose entries lie in from .. to - 1 of a column line (rows 0 .. h - 1
// at entries pad .. pad + h - 1); r0 >= r1 when there are none.
struct line_rows_span {
    int32_t r0, r1;
};
line_rows_span rows_at_entries(int32_t from, int32_t to, int32_t pad, int32_t h)
{
    return {from > pad ? from - pad : 0, to - pad < h ? to - pad : h};
}

// The entries in `blocks` of the line of columns c0 .. c0 + lanes - 1 (a lane block): rows 0 .. h - 1
// at entries pad .. pad + h - 1, the entries before and after them copies of rows 0 and h - 1. The
// other entries are left as they are.
void load_column_blocks(const line_rows_kernels& rows, const column_frames& v, int32_t pad, int32_t c0, int32_t lanes,
                        float* block, uint64_t blocks)
{
    const int32_t h = v.rows;
    float end_rows[2][8];  // rows 0 and h - 1, which the padding repeats (at most eight lanes)
    bool end_rows_loaded = false;
    for_each_block_run(blocks, column_block, [&](int32_t from, int32_t to) {
        const auto [r0, r1] = rows_at_entries(from, to, pad, h);
        if (r0 < r1)
            rows.load_lumas(v.edit + pixel_index(r0, c0, v.max_w), v.max_w, r1 - r0, lanes, block + (pad + r0) * lanes);
        if (from >= pad && to <= pad + h) return;
        if (!end_rows_loaded) {
            rows.load_lumas(v.edit + c0, v.max_w, 1, lanes, end_rows[0]);
            rows.load_lumas(v.edit + pixel_index(h - 1, c0, v.max_w), v.max_w, 1, lanes, end_rows[1]);
            end_rows_loaded = true;
        }
        for (int32_t e = from; e < to && e < pad; ++e)
            std::memcpy(block + e * lanes, end_rows[0], sizeof(float) * lanes);
        for (int32_t e = from > pad + h ? from : pad + h; e < to; ++e) {
            std::memcpy(block + e * lanes, end_rows[1], sizeof(float) * lanes);
        }
    });
}

// Rows r0 .. r1 - 1 of the frames, as frames of their own.
column_frames rows_from(const column_frames& v, int32_t r0, int32_t r1)
{
    column_frames part = frames_from(v, pixel_index(r0, 0, v.max_w));
    part.rows = r1 - r0;
    return part;
}

}  // namespace

void vertical_dot_reduction_fast(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info,
                                 const PIXEL_YC* prev_frame, PIXEL_YC* edit_frame, const PIXEL_YC* next_frame,
                                 float neighbour_threshold, float change_threshold, float same_sign_limit,
                                 float opposite_sign_limit)
{
    const int32_t w = proc_info->w;
    const int32_t h = proc_info->h;
    // A frame one column wide is all last column: the plain steps rebuild it and write nothing back.
    fast_work* const fw = fast_work_for(st);
    if (fw == nullptr || wavelet_column_for_level(level) != column_sse || w < 2 || h < 1 || h % 2 != 0 ||
        h > column_line || (w - 1) / fw->kernels.lanes->lanes > max_column_groups) {
        vertical_dot_reduction(st, level, proc_info, prev_frame, edit_frame, next_frame, neighbour_threshold,
                               change_threshold, same_sign_limit, opposite_sign_limit);
        return;
    }
    const column_frames v{edit_frame,
                          prev_frame,
                          next_frame,
                          w,
                          proc_info->max_w,
                          h,
                          whole_threshold(neighbour_threshold),
                          whole_threshold(change_threshold),
                          host_luma_plane(st, prev_frame),
                          host_luma_plane(st, next_frame)};
    const int32_t pad = (column_line - h) / 2;
    const line_rows_kernels& rows = *fw->kernels.line_rows;
    const d4_lanes_kernels& ops = *fw->kernels.lanes;
    const int32_t lanes = ops.lanes;
    float* const x = fw->block_x;
    float* const a = fw->block_a;
    float* const b = fw->block_b;
    float* const c = fw->block_c;

    column_suppress_blocks_fn* const suppress_blocks = fw->kernels.lanes->suppress_column_blocks;

    // Blocks of whole lanes, never including the last column. A block's columns do not depend on
    // one another until their write-back, which goes row by row: a pixel's decision reads only its
    // own row, where the column to the left is then final and the one to the right untouched.
    // Only rows that differ from both neighbouring frames can be rewritten, so each step computes
    // just the blocks of 8 entries (4 coefficients) that lead to such rows' rebuilt values; the
    // others are never read. Those rows are found for every column block at once, from the frames'
    // rows in order; until its own write-back a column keeps the lumas they are found from.
    const int32_t groups = (w - 1) / lanes;
    uint64_t changing[max_column_groups] = {};
    for (int32_t r = 0; r < h; ++r) {
        rows.changing_groups(v, r, lanes, groups, uint64_t{1} << ((pad + r) / column_block), changing);
    }
    int32_t c0 = 0;
    for (; c0 + lanes <= w - 1; c0 += lanes) {
        const uint64_t rebuilt = changing[c0 / lanes];
        if (rebuilt == 0) continue;
        const step_blocks n = step_blocks_for(rebuilt, column_blocks);
        load_column_blocks(rows, v, pad, c0, lanes, x, blocks_reading(n.analysis, column_blocks, 0, 1));
        ops.forward_blocks(x, column_line, c, n.analysis);
        ops.approx_inverse_blocks(c, column_details, a, n.smooth);
        ops.forward_blocks(a, column_line, b, n.late);
        suppress_blocks(b, a, same_sign_limit, opposite_sign_limit, n.late_rebuilt_coefficients);
        suppress_blocks(c, a, same_sign_limit, opposite_sign_limit, n.rebuilt_coefficients);
        ops.inverse_blocks(b, column_details, a, n.late_rebuilt);
        ops.approx_forward_blocks(a, column_line, c, n.rebuilt_coefficients);
        ops.inverse_blocks(c, column_details, b, rebuilt);
        for_each_block_run(rebuilt, column_block, [&](int32_t from, int32_t to) {
            const auto [r0, r1] = rows_at_entries(from, to, pad, h);
            if (r0 < r1) {
                rows.write_back_columns(rows_from(v, r0, r1), c0, lanes, x + (pad + r0) * lanes,
                                        b + (pad + r0) * lanes);
            }
        });
    }

    // The rest one at a time with the plain steps; the last of them leaves the work lines.
    const d4_kernels d4 = d4_kernels_for_level(level);
    float* const line_a = st.line_a;
    float* const line_b = st.line_b;
    float* const line_c = st.line_c;
    for (; c0 < w; ++c0) {
        load_column_blocks(rows, v, pad, c0, 1, line_b, ~uint64_t{0});
        d4.forward(line_b, column_line, line_c);
        d4.approx_inverse(line_c, column_details, line_a);
        d4.forward(line_a, column_line, line_b);
        suppress_column_dot_pattern(st, level, line_b, same_sign_limit, opposite_sign_limit);
        suppress_column_dot_pattern(st, level, line_c, same_sign_limit, opposite_sign_limit);
        d4.inverse(line_b, column_details, line_a);
        d4.approx_forward(line_a, column_line, line_c);
        d4.inverse(line_c, column_details, line_b);
        rows.write_back_columns(v, c0, 1, nullptr, line_b + pad);  // lumas overwritten by now
    }
}

void horizontal_dot_reduction_fast(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info,
                                   const PIXEL_YC* prev_frame, const PIXEL_YC* next_frame, int16_t neighbour_threshold,
                                   int16_t temporal_threshold)
{
    const int32_t w = proc_info->w;
    const int32_t h = proc_info->h;
    const int32_t max_w = proc_info->max_w;
    fast_work* const fw = fast_work_for(st);
    if (fw == nullptr || wavelet_column_for_level(level) != column_sse || h < 2 || w < 1 ||
        2 * row_pad + w > row_line) {
        horizontal_dot_reduction(st, level, proc_info, prev_frame, next_frame, neighbour_threshold, temporal_threshold);
        return;
    }
    const d4_line_kernels& d4 = *fw->kernels.line;
    const line_rows_kernels& rows = *fw->kernels.line_rows;
    PIXEL_YC* const edit = proc_info->ycp_edit;
    float* const line_a = st.line_a;
    float* const line_b = st.line_b;
    float* const line_c = st.line_c;
    const int16_t* const prev_lumas = host_luma_plane(st, prev_frame);
    const int16_t* const next_lumas = host_luma_plane(st, next_frame);
    // Only pixels that differ from both neighbouring frames can be rewritten, so a row computes just
    // the blocks of its line that lead to their rebuilt values and to the line's entries from
    // 16 + w on, which the next row reads. The last row computes its whole line, which the pass
    // leaves in the work lines as the plain pass does.
    const bool by_blocks = d4.by_blocks;
    const int32_t first_carried = (2 * row_pad + w) / row_block;
    const uint64_t carried = first_carried >= row_blocks ? 0 : ~uint64_t{0} << first_carried;
    for (int32_t i = 0; i < h; ++i) {
        PIXEL_YC* const row = edit + pixel_index(i, 0, max_w);
        // The row above has already been rewritten, the row below not yet.
        const row_frames f{row,
                           prev_frame + pixel_index(i, 0, max_w),
                           next_frame + pixel_index(i, 0, max_w),
                           edit + pixel_index(i == 0 ? 1 : i - 1, 0, max_w),
                           edit + pixel_index(i == h - 1 ? h - 2 : i + 1, 0, max_w),
                           w,
                           neighbour_threshold,
                           temporal_threshold,
                           plane_at(prev_lumas, pixel_index(i, 0, max_w)),
                           plane_at(next_lumas, pixel_index(i, 0, max_w))};
        // Entries from 16 + w on keep the previous row's rebuilt line: the rows form a chain
        // through them, so they run one after another.
        const bool whole_line = !by_blocks || i == h - 1;
        uint64_t changing = 0;
        uint64_t changing_pixels[row_line / 64];
        if (whole_line) {
            rows.load_lumas(row, max_w, 1, w, line_b + row_pad);
        } else {
            changing = rows.load_changing_row(f, row_pad, line_b, changing_pixels);
        }
        const float first = line_b[row_pad];
        const float last = line_b[row_pad + w - 1];
        for (int32_t e = 0; e < row_pad; ++e) {
            line_b[e] = first;
            line_b[row_pad + w + e] = last;
        }
        if (!whole_line) {
            const uint64_t rebuilt = changing | carried;
            const step_blocks n = step_blocks_for(rebuilt, row_blocks);
            d4.forward_blocks(line_b, row_line, line_c, n.analysis);
            d4.approx_inverse_blocks(line_c, row_half, line_a, n.smooth);
            d4.forward_blocks(line_a, row_line, line_b, n.late);
            const suppress_work work = suppress_work_of(st);
            d4.dot_pattern_blocks(work, row_half, line_b, st.limit_far, st.limit_mid, st.limit_near,
                                  n.late_rebuilt_coefficients);
            d4.dot_pattern_blocks(work, row_half, line_c, st.limit_far, st.limit_mid, st.limit_near,
                                  n.rebuilt_coefficients);
            d4.inverse_blocks(line_b, row_half, line_a, n.late_rebuilt);
            d4.approx_forward_blocks(line_a, row_line, line_c, n.rebuilt_coefficients);
            d4.inverse_blocks(line_c, row_half, line_b, rebuilt);
        } else {
            d4.forward(line_b, row_line, line_c);
            d4.approx_inverse(line_c, row_half, line_a);
            d4.forward(line_a, row_line, line_b);
            d4.dot_pattern(suppress_work_of(st), row_half, line_b, st.limit_far, st.limit_mid, st.limit_near);
            d4.dot_pattern(suppress_work_of(st), row_half, line_c, st.limit_far, st.limit_mid, st.limit_near);
            d4.inverse(line_b, row_half, line_a);
            d4.approx_forward(line_a, row_line, line_c);
            d4.inverse(line_c, row_half, line_b);
        }
        if (whole_line) {
            rows.write_back_row(f, line_b + row_pad);
        } else {
            rows.write_back_row_changing(f, line_b + row_pad, changing_pixels);
        }
        // Nothing after this pass writes the frame, and the rows to come write only themselves.
        if (st.rows_final != nullptr) st.rows_final(st.rows_final_context, edit, i + 1);
    }
}

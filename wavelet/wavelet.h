// D4 line operations and the kernel table the passes reach them through.
//
// Contract of the table operations (every column and the scalar twins alike):
// - Lines are single-precision floats, 16-byte aligned; source and destination never overlap.
// - Forward operations take the sample count n (a multiple of 8, at least 16); inverse operations
//   take the coefficient count m = n/2 (a multiple of 4, at least 8); copy_line takes n (a multiple
//   of 8, at least 8) and its destination first.
// - A transformed line holds approximations in [0, n/2) and details in [n/2, n).
// - d4_approx_forward writes only destination[0, n/2); the detail half keeps what it held.
// They return nothing, allocate nothing and never fail.
#pragma once

#include <cstdint>

// What the suppressor works in besides its line, from the work buffers: line_a[0, n) as scratch
// and three vectors of 4 floats (16-byte aligned) for the limits, private to it.
struct suppress_work {
    float* line_a;
    float* lim_far_vec;
    float* lim_mid_vec;
    float* lim_near_vec;
};

using d4_transform_fn = void(const float* src, int32_t n, float* dst);
using copy_line_fn = void(float* dst, const float* src, int32_t n);
using suppress_fn = void(const suppress_work& work, int32_t n, float* line, float lim_far, float lim_mid,
                         float lim_near);

enum wavelet_op : int32_t {
    op_d4_forward = 0,
    op_d4_inverse = 1,
    op_d4_approx_forward = 2,
    op_d4_approx_inverse = 3,
    op_copy_line = 4,
    op_suppress_dot_pattern = 5,
    op_count = 6,
};

enum wavelet_column : int32_t {
    column_sse = 0,
    column_sse3 = 1,
    column_count = 2,
};

union wavelet_entry {
    d4_transform_fn* transform;
    copy_line_fn* copy;
    suppress_fn* suppress;
};

// Entry op * 2 + column. The table keeps the shape the plug-in's interface gives it: each
// operation in an SSE and an SSE3 form, side by side, and a processor level that the start-up
// detection sets to name the column this processor could run. The frame driver sets the level to
// 0 on every frame, before the first pass, so the passes only ever call column 0. The SSE3 column
// stays because it is part of that interface: the level holds the detected value from start-up to
// the first frame, and whatever reads the table with it must find forms there. Those sum the four
// products of an analysis output pairwise, so their bits are their own, not column 0's
// (tests/wavelet checks each column against its references); builds without the x86 forms put
// the twins in both columns. The fast path's kernels are chosen by vector set instead
// (passes/fast/fast_kernels.h) and give column 0's bits.
inline constexpr int32_t wavelet_ops_size = static_cast<int32_t>(op_count) * static_cast<int32_t>(column_count);
extern const wavelet_entry wavelet_ops[wavelet_ops_size];

// The column a processor level selects: levels 0 and 1 select the SSE column, level 2 the SSE3
// column; any other value selects column 0, so no index ever leaves the table.
int32_t wavelet_column_for_level(int32_t level);

// Typed lookups; the only way the passes index the table.
d4_transform_fn* wavelet_transform(wavelet_op op, int32_t level);  // ops 0 to 3
copy_line_fn* wavelet_copy_line(int32_t level);
suppress_fn* wavelet_suppress(int32_t level);

// Portable scalar twins of the column-0 operations: the same products, summation orders and
// roundings, so they give the same bits. Builds for processors without SSE put them in the table.
void d4_forward_c(const float* src, int32_t n, float* dst);
void d4_inverse_c(const float* src, int32_t m, float* dst);
void d4_approx_forward_c(const float* src, int32_t n, float* dst);
void d4_approx_inverse_c(const float* src, int32_t m, float* dst);
suppress_fn suppress_dot_pattern_c;
void copy_line_c(float* dst, const float* src, int32_t n);

// The one copy routine and the one suppressor that both columns share.
void copy_line(float* dst, const float* src, int32_t n);
suppress_fn suppress_dot_pattern;

// Scalar routines for short vectors (any even n >= 2, m >= 1, no alignment, dst apart from the
// sources); double precision, rounded once per output.
void d4_forward_scalar(const float* src, int32_t n, float* dst);
void d4_inverse_scalar(const float* approx, const float* detail, int32_t m, float* dst);

// True when the table holds vector code that needs SSE (x86 builds); false when it holds only the
// portable twins.
bool wavelet_table_needs_sse();

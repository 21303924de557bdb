// D4 line operations on several lines at once, one line per vector lane.
//
// A lane block holds `lanes` lines of the same length side by side: sample s of lane l is element
// s * lanes + l. Each lane gets exactly the arithmetic of the column-0 table operation on its own
// line (the same products, summation orders and roundings, the double-precision ends included), so
// lane l of the result equals, bit for bit, the table operation applied to lane l alone.
//
// Every operation computes its outputs [0, head) and [tail, count) and stores +0.0 in the outputs
// between; count is m for the forward operations (approximation k and detail k together), m for
// d4_inverse (output pair 2k, 2k+1) and 2m for d4_approx_inverse. The caller chooses head and tail
// only where every input of a skipped output is +0.0: each operation then yields +0.0 there too,
// because every sum starts with a product of a positive coefficient. Passing head = tail = count
// computes everything. The outputs that wrap around the line or come from the double-precision
// ends are always computed, whatever head and tail say.
//
// Lengths and alignment as for the table operations (n a multiple of 8, at least 16; m a multiple
// of 4, at least 8); blocks are aligned to lanes * 4 bytes; source and destination are disjoint.
// d4_approx_forward leaves the detail half of its destination untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/host_records.h"

using d4_lanes_fn = void(const float* src, int32_t n, float* dst, int32_t head, int32_t tail);

// The same operations with everything computed (head = tail = count), but only for the outputs of
// the blocks in `blocks`: bit b stands for outputs 4b .. 4b + 3 of the forward operations
// (coefficient pairs, approximations), output pairs 4b .. 4b + 3 of d4_inverse and samples
// 8b .. 8b + 7 of d4_approx_inverse, so that block b of a line's coefficients and block b of its
// samples are alike; lines of at most 512 samples (256 coefficient pairs) have a bit for each. The
// other outputs are not written, save one: d4_approx_inverse's two double-precision ends are one
// computation, so taking block 0 or the last block writes both ends.
// An output taken has the bits of the whole operation wherever the inputs it reads are as the
// whole operation would read them; the others may be anything. The operations' wrapped outputs
// read the line's other end: block 0 of d4_inverse reads the last coefficient block, the last block
// of the forward operations reads sample block 0.
using d4_lanes_blocks_fn = void(const float* src, int32_t n, float* dst, uint64_t blocks);

struct d4_lanes_gap {
    int32_t head, tail;
};

// The temporal detail pass's column filtering of `width` adjacent 1024-sample columns (a multiple
// of the lanes) while the column rows arrive from the top, instead of once all of them are there:
// forward, approximation inverse, forward, the details of both forwards times the gain, inverse,
// approximation forward, inverse, each output with the bits of the whole-column lane operation
// (d4_lanes_kernels::forward and the rest) on each column. Column rows from `rows` on are +0.0, and
// every step computes just what the whole-column steps compute for such columns: its outputs
// [0, head) and [tail, count) of `steps` (as the operations' gaps give them); the others are +0.0.
// That needs a gain that keeps +0.0 (finite, sign bit clear), 16 <= rows <= 480, and the far ends
// that the wrapped outputs read within the entries each line keeps of them.
//
// A stream's state is column_stream_entries entries of width floats each, a row of its columns: a
// ring of the last column_stream_ring entries of each line between the steps, with the input rows
// first (row r at entry r % column_stream_ring), then the far ends of the lines, then a zero entry.
// Before the first rows, the entries from column_stream_kept on are set to +0.0 and the progress
// to zero. The state is aligned to lanes * 4 bytes.
inline constexpr int32_t column_stream_ring = 16;
inline constexpr int32_t column_stream_kept = 8 * column_stream_ring;
inline constexpr int32_t column_stream_entries = column_stream_kept + 48;
inline constexpr int32_t column_stream_rows_at_once = 8;

struct column_stream_bounds {
    int32_t rows;
    d4_lanes_gap steps[6];
    float gain;
};

struct column_stream_progress {
    int32_t done[6];  // leading outputs computed of each step
    int32_t ends;     // which far ends are computed, in bits of the stream's own
};

// Takes the stream as far as its first rows_in rows allow (rows_in >= rows: all of them), which
// may be at most column_stream_rows_at_once more than at the call before. Rebuilt column row r
// goes to out[(r % out_rows) * out_stride], width floats, out_rows a power of two;
// column_stream_rows_done says how many from the top are out by now, at most 16 more than at the
// call before.
using column_stream_fn = void(float* state, int32_t width, column_stream_progress& progress,
                              const column_stream_bounds& bounds, int32_t rows_in, float* out, int32_t out_rows,
                              int32_t out_stride);

inline int32_t column_stream_rows_done(const column_stream_progress& p, const column_stream_bounds& b)
{
    const int32_t rows = 2 * p.done[5];
    return rows < b.rows ? rows : b.rows;
}

// The vertical pass's column suppressor on lane blocks of 512-sample lines, with the bits of the
// column suppressor of passes/pass_support.h column by column: rows 256 .. 511 of each lane's line
// are examined and rewritten; rows 256 .. 511 of scratch are used on the way and may be left as
// they were.
using column_suppress_fn = void(float* line, float* scratch, float same_sign_limit, float opposite_sign_limit);
// The same for the rows of the detail run in `blocks` (bit b: rows 256 + 4b .. 256 + 4b + 3 of
// line); the tests read the run four rows either side of them.
using column_suppress_blocks_fn = void(float* line, float* scratch, float same_sign_limit, float opposite_sign_limit,
                                       uint64_t blocks);

// The temporal detail pass's row loops. The per-pixel vectors, a row at a time: the kept
// coefficient of each pixel (detail 1 of d4_forward_scalar), and the current frame's sample rebuilt
// with the filtered coefficient f (sample 4 of d4_inverse_scalar), from the lumas of the three
// frames. The kept coefficients come split: pixel 2k's at even[k], pixel 2k+1's at odd[k].
using kept_row_fn = void(const PIXEL_YC* prev, const PIXEL_YC* cur, const PIXEL_YC* next, int32_t count, float* even,
                         float* odd);
// The same from rows of lumas alone (a host's luma planes).
using kept_row_lumas_fn = void(const int16_t* prev, const int16_t* cur, const int16_t* next, int32_t count, float* even,
                               float* odd);
using rebuilt_row_fn = void(const PIXEL_YC* prev, const PIXEL_YC* cur, const PIXEL_YC* next, const float* f,
                            int32_t count, float* out);
// The same samples stored as lumas: truncated toward zero, the low 16 bits of the integer (0 for a
// sample outside the 32-bit range or NaN) into the y member of out; cb and cr are left alone.
using rebuilt_luma_row_fn = void(const PIXEL_YC* prev, const PIXEL_YC* cur, const PIXEL_YC* next, const float* f,
                                 int32_t count, PIXEL_YC* out);
// The change marks of those lumas, in place of storing them: bit j % 64 of bits[j / 64] is set when
// abs(cur[j].y - luma j), formed in 32 bits with luma j read back as a signed 16-bit value, is
// greater than threshold. Writes (count + 63) / 64 words; the bits from count on are 0.
using rebuilt_mark_row_fn = void(const PIXEL_YC* prev, const PIXEL_YC* cur, const PIXEL_YC* next, const float* f,
                                 int32_t count, int32_t threshold, uint64_t* bits);
// The same from rows of lumas alone (a host's luma planes).
using rebuilt_mark_row_lumas_fn = void(const int16_t* prev, const int16_t* cur, const int16_t* next, const float* f,
                                       int32_t count, int32_t threshold, uint64_t* bits);
// The row transforms, with the column-0 operations' bits, on 1024-sample rows. analyse_row takes a
// row of kept coefficients split as kept_row leaves them (even and odd of d4_lanes_split_floats
// each; their last entries are overwritten) and gives the details of its d4_forward, and d4_forward
// of d4_approx_inverse of its approximations (512 approximations, 512 details). synthesise_row
// takes 512 approximations and 512 details and gives d4_approx_forward of their d4_inverse (512
// floats). bounds holds head and tail of each step in turn (three steps, then two), as for the lane
// operations; work is d4_lanes_row_work_floats floats of scratch.
using analyse_row_fn = void(float* even, float* odd, const int32_t* bounds, float* work, float* details,
                            float* late_approx, float* late_details);
using synthesise_row_fn = void(const float* approx, const float* details, const int32_t* bounds, float* work,
                               float* new_approx);

// The lane-block kernels of one vector set: the D4 transforms, the column streams and the column
// suppressors on blocks of `lanes` lanes, and the temporal detail pass's row loops, which the same
// lane forms build. Everything of a set's table is laid out for its one lane count.
struct d4_lanes_kernels {
    const char* name;
    int32_t lanes;
    d4_lanes_fn* forward;         // n samples
    d4_lanes_fn* inverse;         // m coefficient pairs
    d4_lanes_fn* approx_forward;  // n samples; writes dst[0, n/2) only
    d4_lanes_fn* approx_inverse;  // m approximations
    // The four transforms storing nothing between head and tail: the caller keeps those outputs
    // +0.0 in the destination.
    d4_lanes_fn* forward_over_zeros;
    d4_lanes_fn* inverse_over_zeros;
    d4_lanes_fn* approx_forward_over_zeros;
    d4_lanes_fn* approx_inverse_over_zeros;
    d4_lanes_blocks_fn* forward_blocks;
    d4_lanes_blocks_fn* inverse_blocks;
    d4_lanes_blocks_fn* approx_forward_blocks;
    d4_lanes_blocks_fn* approx_inverse_blocks;
    column_stream_fn* stream_columns;
    column_suppress_fn* suppress_column;
    column_suppress_blocks_fn* suppress_column_blocks;
    kept_row_fn* kept_row;
    kept_row_lumas_fn* kept_row_lumas;
    rebuilt_row_fn* rebuilt_row;
    rebuilt_luma_row_fn* rebuilt_luma_row;
    rebuilt_mark_row_fn* rebuilt_mark_row;
    rebuilt_mark_row_lumas_fn* rebuilt_mark_row_lumas;
    analyse_row_fn* analyse_row;
    synthesise_row_fn* synthesise_row;
};

inline constexpr int32_t d4_lanes_split_floats = 520;
inline constexpr int32_t d4_lanes_row_work_floats = 3 * 528 + 8 + 1024;

// The outputs an operation leaves +0.0 for a given head and tail (count as above): [head, tail)
// after the operation's own limits (the wrapped outputs and the double-precision ends are always
// computed). Internal linkage, so that no copy built with wider instructions is shared.

namespace {

inline d4_lanes_gap d4_lanes_gap_within(int32_t head, int32_t tail, int32_t lo, int32_t hi)
{
    tail = tail < lo ? lo : (tail > hi ? hi : tail);
    head = head < lo ? lo : (head > tail ? tail : head);
    return {head, tail};
}

inline d4_lanes_gap d4_forward_gap(int32_t n, int32_t head, int32_t tail)
{
    return d4_lanes_gap_within(head, tail, 0, n / 2 - 1);  // k = m-1 wraps onto x[0], x[1]
}
inline d4_lanes_gap d4_inverse_gap(int32_t m, int32_t head, int32_t tail)
{
    return d4_lanes_gap_within(head, tail, 2, m);  // k = 0 wraps; k < 2 sum in their own order
}
inline d4_lanes_gap d4_approx_forward_gap(int32_t n, int32_t head, int32_t tail)
{
    return d4_lanes_gap_within(head, tail, 0, n / 2 - 4);  // the last four come from the double end
}
inline d4_lanes_gap d4_approx_inverse_gap(int32_t m, int32_t head, int32_t tail)
{
    return d4_lanes_gap_within(head, tail, 4, 2 * m - 4);  // the double-precision ends
}

// Calls run(from, to) for each run of adjacent blocks in `blocks`, left to right, from and to in
// outputs of `size` a block.
template <typename Run>
inline void for_each_block_run(uint64_t blocks, int32_t size, Run run)
{
    while (blocks != 0) {
        const int32_t first = __builtin_ctzll(blocks);
        const uint64_t from_first = blocks >> first;
        const int32_t count = ~from_first == 0 ? 64 - first : __builtin_ctzll(~from_first);
        run(first * size, (first + count) * size);
        blocks &= count + first >= 64 ? 0 : ~uint64_t{0} << (first + count);
    }
}

// Puts column row r of a stream's input, width floats from row.
inline void column_stream_put_row(float* state, int32_t width, int32_t r, const float* row)
{
    std::memcpy(state + static_cast<std::ptrdiff_t>(r % column_stream_ring) * width, row,
                sizeof(float) * static_cast<size_t>(width));
}

}  // namespace

// The portable twins in plain C++ with 4 lanes (the table every set starts from) and with 8 lanes
// (the twins of the AVX2 layout, which the kernel check compares that layout with), in
// d4_lanes_c.cpp; the override blocks of the sets that have forms of their own, in
// d4_lanes_<set>.cpp (x86 builds only). A set's block overrides every member whose lane count it
// changes. d4_lanes_kernels_init is in fast_kernels.h.
extern const d4_lanes_kernels d4_lanes_kernels_c;
extern const d4_lanes_kernels d4_lanes_kernels_c8;
void d4_lanes_kernels_init_sse2(d4_lanes_kernels& k);
void d4_lanes_kernels_init_avx2(d4_lanes_kernels& k);

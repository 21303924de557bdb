// The dot reductions' pixel loops on the fast path: lumas loaded into float lines and lane blocks,
// and the write-back decisions.
// line_rows_kernels_c holds the portable twins; the avx2 set's forms give the same bits eight
// pixels at once.
//
// Contracts (the twins are the reference):
// - load_lumas: dst[r * lanes + l] = float(src[r * max_w + l].y) for r < rows, l < lanes; nothing
//   else of dst is written. With rows = 1 and lanes = w it loads a row.
// - write_back_columns: the vertical pass's write-back of columns c0 .. c0 + lanes - 1 of a frame w
//   columns wide, row r's rebuilt values at rebuilt[r * lanes + l] and its lumas as they are on
//   entry at lumas[r * lanes + l] (as load_lumas gives them; null is accepted where lanes is not
//   8). Within a row the columns are decided left to right: each reads its left neighbour as
//   finally written and its right one as it was. Column 0 compares with column 1, column w - 1
//   with column w - 2.
// - write_back_row: the horizontal pass's write-back of one row from its rebuilt line.
// - Both write-backs take the lumas of prev and next from prev_lumas and next_lumas where those are
//   not null (planes laid out as the frames, the host's luma planes), and from the pixels where they
//   are.
// - load_changing_row: the row's lumas loaded as load_lumas loads a row (pixel j to line[pad + j]),
//   the pixels the horizontal write-back may rewrite, those that differ by more than the temporal
//   threshold both from prev and from next (bit j % 64 of changing[j / 64], (w + 63) / 64 words
//   written), and the blocks of the line that hold them (bit (pad + j) / 16 of the result).
//   write_back_row_changing: write_back_row for a row whose changing pixels are given so.
// - changing_groups: the rows the vertical write-back may rewrite, for column blocks of `lanes`
//   columns: row_bit is ORed into blocks[g] (g < groups) when some column g * lanes + l (l < lanes)
//   of row r differs by more than the change threshold both from prev and from next. No other
//   pixel can pass the write-back's tests, whatever its rebuilt value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_records.h"

struct column_frames {
    PIXEL_YC* edit;
    const PIXEL_YC* prev;
    const PIXEL_YC* next;
    int32_t w, max_w, rows;
    int32_t neighbour_threshold, change_threshold;  // whole numbers: a difference d counts when d > k
    const int16_t* prev_lumas = nullptr;
    const int16_t* next_lumas = nullptr;
};

struct row_frames {
    PIXEL_YC* row;  // row i of the frame being edited
    const PIXEL_YC* prev;
    const PIXEL_YC* next;
    const PIXEL_YC* above;  // already rewritten
    const PIXEL_YC* below;  // not yet rewritten
    int32_t w;
    int32_t neighbour_threshold, temporal_threshold;
    const int16_t* prev_lumas = nullptr;  // pixel j's at prev_lumas[j]
    const int16_t* next_lumas = nullptr;
};

// Entry at of a luma plane, or null for none.
inline const int16_t* plane_at(const int16_t* plane, std::ptrdiff_t at)
{
    return plane != nullptr ? plane + at : nullptr;
}

// The luma of pixel at of a frame, from its luma plane where there is one.
inline int32_t luma_at(const PIXEL_YC* pixels, const int16_t* plane, std::ptrdiff_t at)
{
    return plane != nullptr ? plane[at] : pixels[at].y;
}

// Internal linkage, so that the copy an AVX2 file builds is its own.
namespace {

// The frames from pixel at on (every pointer moved by at); rows and w stay.
inline column_frames frames_from(const column_frames& f, std::ptrdiff_t at)
{
    column_frames part = f;
    part.edit = f.edit + at;
    part.prev = f.prev + at;
    part.next = f.next + at;
    part.prev_lumas = plane_at(f.prev_lumas, at);
    part.next_lumas = plane_at(f.next_lumas, at);
    return part;
}

}  // namespace

using load_lumas_fn = void(const PIXEL_YC* src, int32_t max_w, int32_t rows, int32_t lanes, float* dst);
using write_back_columns_fn = void(const column_frames& f, int32_t c0, int32_t lanes, const float* lumas,
                                   const float* rebuilt);
// line holds the rebuilt row with pixel j at line[j].
using write_back_row_fn = void(const row_frames& f, const float* line);
using load_changing_row_fn = uint64_t(const row_frames& f, int32_t pad, float* line, uint64_t* changing);
using write_back_row_changing_fn = void(const row_frames& f, const float* line, const uint64_t* changing);
using changing_groups_fn = void(const column_frames& f, int32_t r, int32_t lanes, int32_t groups, uint64_t row_bit,
                                uint64_t* blocks);

struct line_rows_kernels {
    const char* name;
    load_lumas_fn* load_lumas;
    write_back_columns_fn* write_back_columns;
    write_back_row_fn* write_back_row;
    load_changing_row_fn* load_changing_row;
    write_back_row_changing_fn* write_back_row_changing;
    changing_groups_fn* changing_groups;
};

// The portable twins (line_rows_c.cpp), the table every set starts from, and the override block of
// the avx2 set, eight pixels at once (line_rows_avx2.cpp, x86 builds only). line_rows_kernels_init
// is in fast_kernels.h.
extern const line_rows_kernels line_rows_kernels_c;
void line_rows_kernels_init_avx2(line_rows_kernels& k);

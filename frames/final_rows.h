// A host's output converted a band at a time as the filter reports rows final (the entry's rows
// sink), while they are still in the cache, and the rest once the filter returns. Both
// hosts keep this record per call; what a block row is, and which pixel rows it reads, is the
// format's (frame_block_rows and frame_rows_read for samples, single rows for the command's raw
// frames).
#pragma once

#include <cstdint>

struct final_rows_progress {
    const void* frame = nullptr;  // the frame whose rows were reported, null for none yet
    int blocks_done = 0;          // its block rows converted so far
};

// Block rows from .. to - 1; empty where from == to.
struct block_band {
    int from = 0;
    int to = 0;
};

// The block rows that the report "rows 0 .. rows - 1 of frame are final" makes whole and that are
// not converted yet, counted as converted from now on. total is the frame's block rows and
// rows_read(b) the pixel rows that block rows 0 .. b - 1 read. A report for another frame than the
// last starts that frame at block row 0.
template <class RowsRead>
block_band take_final_block_rows(final_rows_progress& p, const void* frame, int32_t rows, int total, RowsRead rows_read)
{
    if (frame != p.frame) {
        p.frame = frame;
        p.blocks_done = 0;
    }
    const int from = p.blocks_done;
    int to = from;
    while (to < total && rows_read(to + 1) <= rows) ++to;
    p.blocks_done = to;
    return {from, to};
}

// The block rows of result still to convert once the filter has returned: those after the ones
// converted as they were reported, or all total of them where none of result's were.
inline block_band block_rows_left(const final_rows_progress& p, const void* result, int total)
{
    return {p.frame == result ? p.blocks_done : 0, total};
}

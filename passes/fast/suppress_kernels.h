// The suppressors on the fast path, one table per vector set: the vertical pass's column
// suppressor on lane blocks of 512-sample lines, and suppress_dot_pattern on a single line (the
// horizontal pass's and the temporal detail pass's rows). Each gives the bits of its plain form:
// the column suppressor of passes/pass_support.h, column by column, and the table's
// suppress_dot_pattern.
#pragma once

#include <cstdint>

#include "passes/fast/d4_line.h"

// Rows 256 .. 511 of each lane's line are examined and rewritten; rows 256 .. 511 of scratch are
// used on the way and may be left as they were.
using column_suppress_fn = void(float* line, float* scratch, float same_sign_limit, float opposite_sign_limit);
// The same for the rows of the detail run in `blocks` (bit b: rows 256 + 4b .. 256 + 4b + 3 of
// line); the tests read the run four rows either side of them.
using column_suppress_blocks_fn = void(float* line, float* scratch, float same_sign_limit, float opposite_sign_limit,
                                       uint64_t blocks);

struct suppress_kernels {
    const char* name;
    int32_t lanes;  // of the column suppressors' blocks, as the set's d4_lanes_kernels
    column_suppress_fn* column;
    column_suppress_blocks_fn* column_blocks;
    suppress_fn* dot_pattern;                // line_a and the limit vectors included
    suppress_blocks_fn* dot_pattern_blocks;  // null where the set has none
};

// In the set's files: c (4 lanes, d4_lanes_c.cpp), c8 (the twin of the AVX2 layout, for tests),
// sse2 (d4_lanes_sse2.cpp) and avx2 (line_rows_avx2.cpp); the x86 ones in x86 builds only.
extern const suppress_kernels suppress_kernels_c;
extern const suppress_kernels suppress_kernels_c8;
extern const suppress_kernels suppress_kernels_sse2;
extern const suppress_kernels suppress_kernels_avx2;

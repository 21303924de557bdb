// D4 line operations for the fast path's single lines (the rows of the temporal detail pass and the
// horizontal dot reduction): the table's column-0 operations, or variants that compute more outputs
// at once and give exactly column 0's bits, output by output (the same products, summation orders
// and roundings, the double-precision ends included). Arguments, lengths, alignment and what each
// leaves untouched are those of the table operations (wavelet/wavelet.h), so any of them can stand
// in for the column-0 entry.
#pragma once

#include "wavelet/wavelet.h"

struct d4_line_ops {
    const char* name;
    d4_transform_fn* forward;
    d4_transform_fn* inverse;
    d4_transform_fn* approx_forward;
    d4_transform_fn* approx_inverse;
    suppress_fn* suppress;  // suppress_dot_pattern, line_a and the limit vectors included
};

// Column 0 of wavelet_ops.
const d4_line_ops& d4_line_table();

// AVX2, eight outputs at once; null where the build has none. Runs only where cpu_runs_avx2().
const d4_line_ops* d4_line_avx2();

// The widest variant that runs here.
const d4_line_ops& d4_line_best();

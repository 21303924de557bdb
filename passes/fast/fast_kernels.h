// The fast path's kernel tables and their choosers: one table of each kind per vector set, each in
// that set's file (<kind>_<set>.cpp), and one chooser per kind. A set without a table of its own
// for a kind gets the next lower set's (the sse2 set has no pixel loops of its own, for one); a
// build without a set's code (the x86 sets elsewhere) gets the portable twins.
#pragma once

#include "cpu/cpu.h"
#include "passes/fast/d4_lanes.h"
#include "passes/fast/d4_line.h"
#include "passes/fast/line_rows.h"
#include "passes/fast/suppress_kernels.h"

const d4_lanes_kernels& d4_lanes_kernels_for(cpu_set set);
const d4_line_kernels& d4_line_kernels_for(cpu_set set);
const temporal_row_kernels& temporal_row_kernels_for(cpu_set set);
const column_stream_kernels& column_stream_kernels_for(cpu_set set);
const suppress_kernels& suppress_kernels_for(cpu_set set);
const line_rows_kernels& line_rows_kernels_for(cpu_set set);

// The fast path's kernels of one set, a table of each kind; the lane-block tables (transforms,
// column streams, column suppressors) share one lane count.
struct fast_kernels {
    const d4_lanes_kernels* lanes;
    const d4_line_kernels* line;
    const temporal_row_kernels* temporal_rows;
    const column_stream_kernels* column_streams;
    const suppress_kernels* suppressors;
    const line_rows_kernels* line_rows;
};

fast_kernels fast_kernels_for(cpu_set set);

// The c set with the 8-lane twins of the AVX2 layout, for tests that check that layout where the
// processor has no AVX2.
fast_kernels fast_kernels_c8();

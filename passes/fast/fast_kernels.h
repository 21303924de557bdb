// The fast path's kernel tables: one init per kind, and the tables of one set together.
#pragma once

#include "cpu/cpu.h"
#include "passes/fast/d4_lanes.h"
#include "passes/fast/d4_line.h"
#include "passes/fast/line_rows.h"

// Each fills k with the kind's portable twins, then applies the override block of every set from
// the lowest up to `set` that has forms of the kind (a set without a form of a member keeps the
// lower set's form of that member).
void d4_lanes_kernels_init(d4_lanes_kernels& k, cpu_set set);
void d4_line_kernels_init(d4_line_kernels& k, cpu_set set);
void line_rows_kernels_init(line_rows_kernels& k, cpu_set set);

// The table of a set, made once by its init.
inline const d4_lanes_kernels& d4_lanes_kernels_for(cpu_set set)
{
    return kernel_table_for<d4_lanes_kernels, d4_lanes_kernels_init>(set);
}
inline const d4_line_kernels& d4_line_kernels_for(cpu_set set)
{
    return kernel_table_for<d4_line_kernels, d4_line_kernels_init>(set);
}
inline const line_rows_kernels& line_rows_kernels_for(cpu_set set)
{
    return kernel_table_for<line_rows_kernels, line_rows_kernels_init>(set);
}

// The fast path's kernels of one set, a table of each kind.
struct fast_kernels {
    const d4_lanes_kernels* lanes;
    const d4_line_kernels* line;
    const line_rows_kernels* line_rows;
};

fast_kernels fast_kernels_for(cpu_set set);

// The c set with the 8-lane twins of the AVX2 layout, for tests that check that layout where the
// processor has no AVX2.
fast_kernels fast_kernels_c8();

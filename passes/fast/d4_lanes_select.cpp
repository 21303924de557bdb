// Which lane-block and line variants run here.
#include "passes/fast/d4_lanes.h"
#include "passes/fast/d4_line.h"

#if !defined(QUILLFEN_LANES_X86)
// Picks the widest lane-block and line operations that both processor and build offer, else
// d4_lanes_c4 or the column-0 table; these null stubs make both choices fall through where x86
// lanes are not built.
const d4_lanes_ops* d4_lanes_sse2() { return nullptr; }
const d4_lanes_ops* d4_lanes_avx2() { return nullptr; }
const d4_line_ops* d4_line_avx2() { return nullptr; }
#endif

const d4_lanes_ops& d4_lanes_best()
{
    const cpu_set set = cpu_best_set();
    // Tested before sse2, whose test a higher set passes too; a null table here falls through to
    // it.
    if (set >= cpu_set_avx2 && d4_lanes_avx2() != nullptr) return *d4_lanes_avx2();
    if (set >= cpu_set_sse2 && d4_lanes_sse2() != nullptr) return *d4_lanes_sse2();
    return d4_lanes_c4;
}

const d4_line_ops& d4_line_table()
{
    // Filled on the first call and kept until exit, so the returned reference stays valid.
    static const d4_line_ops table{"table", wavelet_transform(op_d4_forward, 0), wavelet_transform(op_d4_inverse, 0),
                                   wavelet_transform(op_d4_approx_forward, 0),
                                   wavelet_transform(op_d4_approx_inverse, 0), wavelet_suppress(0)};
    return table;
}

const d4_line_ops& d4_line_best()
{
    if (cpu_runs_avx2() && d4_line_avx2() != nullptr) return *d4_line_avx2();
    return d4_line_table();
}

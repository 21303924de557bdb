// Which lane-block and line variants run here.
#include "passes/fast/d4_lanes.h"
#include "passes/fast/d4_line.h"

#if !defined(QUILLFEN_LANES_X86)
const d4_lanes_ops* d4_lanes_sse2() { return nullptr; }
const d4_lanes_ops* d4_lanes_avx2() { return nullptr; }
const d4_line_ops* d4_line_avx2() { return nullptr; }
bool cpu_runs_avx2() { return false; }
#else
bool cpu_runs_avx2()
{
    // The compiler's probe checks the processor's AVX2 and FMA flags and that the operating system
    // saves the wide registers.
    static const bool runs = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
    }();
    return runs;
}
#endif

const d4_lanes_ops& d4_lanes_best()
{
    if (cpu_runs_avx2() && d4_lanes_avx2() != nullptr) return *d4_lanes_avx2();
    if (d4_lanes_sse2() != nullptr) return *d4_lanes_sse2();
    return d4_lanes_c4;
}

const d4_line_ops& d4_line_table()
{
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

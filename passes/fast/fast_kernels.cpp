// The inits of the fast path's kernel tables: the portable twins, then each set's override block
// in ascending order, up to the set asked for.
#include "passes/fast/fast_kernels.h"

void d4_lanes_kernels_init(d4_lanes_kernels& k, cpu_set set)
{
    k = d4_lanes_kernels_c;
#if defined(QUILLFEN_X86_KERNELS)
    if (set >= cpu_set_sse2) d4_lanes_kernels_init_sse2(k);
    if (set >= cpu_set_avx2) d4_lanes_kernels_init_avx2(k);
#endif
    (void)set;
}

void d4_line_kernels_init(d4_line_kernels& k, cpu_set set)
{
    k = d4_line_kernels_c;
#if defined(QUILLFEN_X86_KERNELS)
    if (set >= cpu_set_sse2) d4_line_kernels_init_sse2(k);
    if (set >= cpu_set_avx2) d4_line_kernels_init_avx2(k);
#endif
    (void)set;
}

void line_rows_kernels_init(line_rows_kernels& k, cpu_set set)
{
    k = line_rows_kernels_c;
#if defined(QUILLFEN_X86_KERNELS)
    if (set >= cpu_set_avx2) line_rows_kernels_init_avx2(k);
#endif
    (void)set;
}

fast_kernels fast_kernels_for(cpu_set set)
{
    return {&d4_lanes_kernels_for(set), &d4_line_kernels_for(set), &line_rows_kernels_for(set)};
}

fast_kernels fast_kernels_c8() { return {&d4_lanes_kernels_c8, &d4_line_kernels_c, &line_rows_kernels_c}; }

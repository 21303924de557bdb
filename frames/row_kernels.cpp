// The inits of the frame conversions' row kernel tables: the portable twins, then each set's
// override block in ascending order, up to the set asked for.
#include "frames/byte_rows.h"
#include "frames/word_rows.h"

void byte_rows_kernels_init(byte_rows_kernels& k, cpu_set set)
{
    k = byte_rows_kernels_c;
#if defined(QUILLFEN_X86_KERNELS)
    if (set >= cpu_set_sse2) byte_rows_kernels_init_sse2(k);
    if (set >= cpu_set_avx2) byte_rows_kernels_init_avx2(k);
#endif
    (void)set;
}

void word_rows_kernels_init(word_rows_kernels& k, cpu_set set)
{
    k = word_rows_kernels_c;
#if defined(QUILLFEN_X86_KERNELS)
    if (set >= cpu_set_avx2) word_rows_kernels_init_avx2(k);
#endif
    (void)set;
}

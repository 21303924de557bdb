// The init of the pixel stages' kernel table: the portable twins, then each set's override block in
// ascending order, up to the set asked for.
#include "pipeline/pixel_kernels.h"

void pixel_kernels_init(pixel_kernels& k, cpu_set set)
{
    k = pixel_kernels_c;
#if defined(QUILLFEN_X86_KERNELS)
    if (set >= cpu_set_sse2) pixel_kernels_init_sse2(k);
    if (set >= cpu_set_avx2) pixel_kernels_init_avx2(k);
#endif
    (void)set;
}

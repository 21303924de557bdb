/*
 * Takes the set from the processor module if present, else from build macro and AVX2 check.
 */
#include "frames/frames_cpu.h"

#if __has_include("cpu/cpu.h")

cpu_set frames_best_set() { return cpu_best_set(); }

#else

bool cpu_runs_avx2();  // the filter core's processor check

cpu_set frames_best_set()
{
#if defined(QUILLFEN_HAVE_X86_ROWS)
    return cpu_runs_avx2() ? cpu_set_avx2 : cpu_set_sse2;
#else
    return cpu_set_c;
#endif
}

#endif

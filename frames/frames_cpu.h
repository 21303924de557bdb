// The vector set the frame conversions run with. The processor module (cpu/cpu.h) names the sets
// and finds the best one; a tree without that module gets the same names here, and the best set
// from the processor check the filter core has always had.
#pragma once

#include <cstdint>

#if __has_include("cpu/cpu.h")
#include "cpu/cpu.h"
#else
enum cpu_set : int32_t { cpu_set_c = 0, cpu_set_sse2 = 1, cpu_set_avx2 = 2 };
#endif

// The best set this processor runs (within the processor module's cap, where there is one).
cpu_set frames_best_set();

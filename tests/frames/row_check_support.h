// What the row-kernel checks of frames/ share: a seed a run can be replayed with, and the skip of
// the AVX2 kernels where the processor does not run them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <random>

#include "cpu/cpu.h"

// The seed of one check: QUILLFEN_CHECK_SEED replays one, otherwise it is drawn; printed either way.
inline unsigned row_check_seed(const char* name)
{
    const char* env = std::getenv("QUILLFEN_CHECK_SEED");
    const unsigned seed = env != nullptr ? static_cast<unsigned>(std::strtoul(env, nullptr, 10))
                                         : std::random_device{}();
    std::printf("%s: seed %u (QUILLFEN_CHECK_SEED=%u replays it)\n", name, seed, seed);
    return seed;
}

// True, with a note on the output, where the processor does not run the AVX2 kernels.
inline bool avx2_skipped(const char* name)
{
    if (cpu_best_set() >= cpu_set_avx2) return false;
    std::printf("%s: skipped, the processor does not run AVX2\n", name);
    return true;
}

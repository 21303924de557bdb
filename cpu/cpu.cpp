// Vector sets, the set in use and its cap.
#include "cpu/cpu.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// -1 until the cap is first asked for or set.
std::atomic<int32_t> cap_value{-1};

// Takes a plain integer so that a value outside the enum still ends on a real set: -1 gives c, 7
// gives avx2.
cpu_set clamp_set(int32_t s)
{
    return s <= cpu_set_c ? cpu_set_c : static_cast<cpu_set>(s >= cpu_set_count ? cpu_set_count - 1 : s);
}

cpu_set cap_from_environment()
{
    cpu_set s = static_cast<cpu_set>(cpu_set_count - 1);  // no cap
    const char* name = std::getenv("QUILLFEN_CPU");
    if (name != nullptr) cpu_set_from_name(name, s);
    return s;
}

}  // namespace

cpu_vector_sets cpu_vector_sets_found()
{
    // Every flag starts false, so a build without the x86 kernels reports no sets and
    // cpu_machine_set falls to c.
    cpu_vector_sets found;
#if defined(QUILLFEN_X86_KERNELS)
    // The compiler's probe asks CPUID and, for the wide sets, whether the operating system saves
    // the wide registers.
    __builtin_cpu_init();
    found.sse2 = __builtin_cpu_supports("sse2") != 0;
    found.sse3 = __builtin_cpu_supports("sse3") != 0;
    found.avx2 = __builtin_cpu_supports("avx2") != 0;
    found.fma = __builtin_cpu_supports("fma") != 0;
#endif
    return found;
}

cpu_set cpu_machine_set()
{
    static const cpu_set machine = [] {
        const cpu_vector_sets f = cpu_vector_sets_found();
        // The wide kernels need both flags; a processor with AVX2 but no FMA drops to sse2.
        if (f.avx2 && f.fma) return cpu_set_avx2;
        return f.sse2 ? cpu_set_sse2 : cpu_set_c;
    }();
    return machine;
}

cpu_set cpu_cap()
{
    int32_t c = cap_value.load(std::memory_order_acquire);
    if (c < 0) {
        int32_t unset = -1;
        const int32_t from_env = cap_from_environment();
        // When threads race here, the first store wins. If another stored 0 while this one read 2,
        // the exchange fails, puts 0 in unset, and both return 0.
        c = cap_value.compare_exchange_strong(unset, from_env, std::memory_order_acq_rel) ? from_env : unset;
    }
    return clamp_set(c);
}

cpu_set cpu_set_cap(cpu_set cap)
{
    // Asking first settles the environment's cap, so the value returned is a real set, not the -1
    // marker.
    const cpu_set previous = cpu_cap();
    cap_value.store(clamp_set(cap), std::memory_order_release);
    return previous;
}

cpu_set cpu_best_set()
{
    const cpu_set machine = cpu_machine_set();
    const cpu_set cap = cpu_cap();
    // Relies on the enum ascending with capability: cap 2 on a machine of set 1 gives 1.
    return cap < machine ? cap : machine;
}

const char* cpu_set_name(cpu_set set)
{
    switch (set) {
        case cpu_set_c: return "c";
        case cpu_set_sse2: return "sse2";
        case cpu_set_avx2: return "avx2";
    }
    return "c";
}

bool cpu_set_from_name(const char* name, cpu_set& set)
{
    for (int32_t s = 0; s < cpu_set_count; ++s) {
        // The match is exact and case-sensitive, and name must not be null.
        if (std::strcmp(name, cpu_set_name(static_cast<cpu_set>(s))) == 0) {
            set = static_cast<cpu_set>(s);
            return true;
        }
    }
    return false;
}

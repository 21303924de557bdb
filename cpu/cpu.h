// The processor module's interface for everything above it: which vector sets this processor and
// operating system run, the set the kernels may use (the best one found, within a cap), and the
// cap itself. The cap lets a user or a test reproduce a machine with fewer sets on this one:
// `quillfen --cpu c|sse2|avx2` sets it for one run of the command; otherwise the environment variable
// QUILLFEN_CPU (same names) does, for the command and the plug-ins alike, read once when the module is
// first asked.
//
// Each kind of kernel has one table type and one init (`<kind>_kernels_init(table, set)`): it fills
// the table with the portable twins, then lets each set up to the one asked for override the
// members it has forms of, in ascending order. Only the hosts ask cpu_best_set(), once as they
// start; a filter record and a host's conversion context take their tables of the set they are
// given. docs/design.md tells the whole convention.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

enum cpu_set : int32_t { cpu_set_c = 0, cpu_set_sse2 = 1, cpu_set_avx2 = 2 };
inline constexpr int32_t cpu_set_count = 3;

// The vector instruction sets the processor reports and the operating system runs (the wide
// registers saved for AVX2 and FMA).
struct cpu_vector_sets {
    bool sse2 = false;
    bool sse3 = false;
    bool avx2 = false;
    bool fma = false;
};
cpu_vector_sets cpu_vector_sets_found();

// The best set whose kernels this build holds and this machine runs, ignoring the cap: avx2 needs
// AVX2 and FMA, sse2 needs SSE2; builds for other processors hold only the portable twins (c).
cpu_set cpu_machine_set();

// The best set this processor and OS run, within the cap.
cpu_set cpu_best_set();

// The cap: the highest set the kernels may use. Without one set by cpu_set_cap, it is what
// QUILLFEN_CPU names (an unknown name or none: no cap). cpu_set_cap returns the cap it replaces.
cpu_set cpu_cap();
cpu_set cpu_set_cap(cpu_set cap);

// "c", "sse2", "avx2"; cpu_set_from_name is false for any other name and leaves set alone.
const char* cpu_set_name(cpu_set set);
bool cpu_set_from_name(const char* name, cpu_set& set);

// The table of a kind for a set, filled by the kind's init the first time any set of it is asked
// for (once, whatever the threads), and the same table every time after.
template <typename Table, void (*Init)(Table&, cpu_set)>
const Table& kernel_table_for(cpu_set set)
{
    static const std::array<Table, cpu_set_count> tables = [] {
        std::array<Table, cpu_set_count> t{};
        for (int32_t s = 0; s < cpu_set_count; ++s) Init(t[static_cast<size_t>(s)], static_cast<cpu_set>(s));
        return t;
    }();
    const int32_t s = set < cpu_set_c ? cpu_set_c : (set >= cpu_set_count ? cpu_set_count - 1 : set);
    return tables[static_cast<size_t>(s)];
}

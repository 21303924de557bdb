// The vector sets, the set in use and its cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cpu/cpu.h"
#include "state/filter_state.h"
#include "tests/support/cpu_sets.h"

namespace {

// Checks how a vector set is named, found, capped and given to a state record. Sets compare as
// numbers, with plain C lowest, and the best set is the lower of the machine's set and the cap.
// The cap lives outside the records, so whoever changes it must put the old value back before
// other code asks for the best set.
TEST(cpu_set, names_go_both_ways_and_others_are_refused)
{
    for (int32_t s = 0; s < cpu_set_count; ++s) {
        cpu_set back = cpu_set_c;
        ASSERT_TRUE(cpu_set_from_name(cpu_set_name(static_cast<cpu_set>(s)), back)) << s;
        EXPECT_EQ(back, s);
    }
    for (const char* bad : {"", "C", "sse", "sse3", "avx", "avx2 ", "avx512"}) {
        // Starts from a set other than C, so a refused name that still wrote a fallback of C would
        // show.
        cpu_set untouched = cpu_set_sse2;
        EXPECT_FALSE(cpu_set_from_name(bad, untouched)) << bad;
        EXPECT_EQ(untouched, cpu_set_sse2) << bad;
    }
}

TEST(cpu_set, the_machine_set_follows_the_sets_found)
{
    const cpu_vector_sets f = cpu_vector_sets_found();
    const cpu_set m = cpu_machine_set();
    // Needs both features: AVX2 without FMA must give a lower set.
    EXPECT_EQ(m == cpu_set_avx2, f.avx2 && f.fma);
    // Checked one way only; SSE2 may be found while the machine set is still C.
    if (m >= cpu_set_sse2) {
        EXPECT_TRUE(f.sse2);
    }
#if defined(__x86_64__) && defined(QUILLFEN_X86_KERNELS)
    EXPECT_GE(m, cpu_set_sse2) << "every x86-64 processor has SSE2";
#endif
}

TEST(cpu_set, the_cap_limits_the_best_set_and_comes_back)
{
    const cpu_set before = cpu_cap();
    for (int32_t s = 0; s < cpu_set_count; ++s) {
        const cpu_set cap = static_cast<cpu_set>(s);
        const cpu_set previous = cpu_set_cap(cap);
        EXPECT_EQ(cpu_cap(), cap);
        // On an SSE2 machine a cap of C gives C, while a cap of AVX2 gives SSE2.
        const cpu_set want = cap < cpu_machine_set() ? cap : cpu_machine_set();
        EXPECT_EQ(cpu_best_set(), want) << cpu_set_name(cap);
        cpu_set_cap(previous);
    }
    EXPECT_EQ(cpu_cap(), before);
}

// The caller gives a record its set; one the machine cannot run is taken down to the best it can.
TEST(cpu_set, a_state_record_takes_the_set_it_is_started_with)
{
    for (int32_t s = 0; s < cpu_set_count; ++s) {
        filter_state st;
        ASSERT_EQ(filter_init_state(st, static_cast<cpu_set>(s)), 1);
        EXPECT_EQ(st.kernel_set, std::min(static_cast<cpu_set>(s), cpu_machine_set())) << s;
        filter_exit_state(st);
    }
}

TEST(cpu_set, each_set_in_turn_is_the_best_set)
{
    std::vector<cpu_set> seen;
    for_each_cpu_set([&](cpu_set set) {
        EXPECT_EQ(cpu_best_set(), set);
        filter_state st;
        // A failed ASSERT leaves only this lambda, so the set is not pushed and the count at the
        // end fails too.
        ASSERT_EQ(filter_init_state(st, cpu_best_set()), 1);
        EXPECT_EQ(st.kernel_set, set);
        // A later cap does not change a record that has started.
        const cpu_set previous = cpu_set_cap(cpu_set_c);
        EXPECT_EQ(st.kernel_set, set);
        cpu_set_cap(previous);
        filter_exit_state(st);
        seen.push_back(set);
    });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), cpu_set_c);
    EXPECT_EQ(seen.back(), cpu_machine_set());
    // Sets are numbered from 0 without gaps, so a machine set numbered 1 means two visits.
    EXPECT_EQ(static_cast<int32_t>(seen.size()), cpu_machine_set() + 1);
}

}  // namespace

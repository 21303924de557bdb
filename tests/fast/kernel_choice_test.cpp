// The kinds' inits: which set's form each member of each set's table holds, that a set without a
// form of a member keeps the lower set's, and that a record's work space takes its set's tables.
#include <gtest/gtest.h>

#include <string>

#include "cpu/cpu.h"
#include "passes/fast/fast_kernels.h"
#include "passes/fast/fast_passes.h"
#include "pipeline/pixel_kernels.h"
#include "pipeline/pipeline.h"
#include "state/filter_state.h"
#include "tests/support/cpu_sets.h"

namespace {

// The table names the highest set that overrode anything in it: every set's own name where it
// has forms of the kind, the lower set's where it has none (the sse2 set has no pixel loops of
// the dot reductions). Builds without the x86 forms give the portable twins to every set.
TEST(kernel_choice, each_set_overrides_what_it_has_and_keeps_the_rest)
{
#if defined(QUILLFEN_X86_KERNELS)
    const char* const expected[cpu_set_count][4] = {
        {"c", "c", "c", "c"},
        {"sse2", "sse2", "c", "sse2"},
        {"avx2", "avx2", "avx2", "avx2"},
    };
#else
    const char* const expected[cpu_set_count][4] = {{"c", "c", "c", "c"}, {"c", "c", "c", "c"}, {"c", "c", "c", "c"}};
#endif
    for (int32_t s = 0; s < cpu_set_count; ++s) {
        const cpu_set set = static_cast<cpu_set>(s);
        const fast_kernels k = fast_kernels_for(set);
        const char* const got[4] = {k.lanes->name, k.line->name, k.line_rows->name, pixel_kernels_for(set).name};
        for (int32_t kind = 0; kind < 4; ++kind) {
            EXPECT_STREQ(expected[s][kind], got[kind]) << cpu_set_name(set) << ", kind " << kind;
        }
        EXPECT_EQ(k.lanes, &d4_lanes_kernels_for(set));
    }
}

// Member by member: the sse2 set overrides the pixel stages' luma change bits only, so its other
// members are the twins; the avx2 set overrides the line transforms and keeps nothing of sse2.
TEST(kernel_choice, a_member_without_a_form_of_the_set_keeps_the_lower_sets)
{
    const pixel_kernels& c = pixel_kernels_for(cpu_set_c);
    const pixel_kernels& sse2 = pixel_kernels_for(cpu_set_sse2);
    EXPECT_EQ(c.luma_change_bits, pixel_kernels_c.luma_change_bits);
    EXPECT_EQ(sse2.clean_step, c.clean_step);
    EXPECT_EQ(sse2.split_row, c.split_row);
    EXPECT_EQ(sse2.repair_group, c.repair_group);
    EXPECT_EQ(sse2.judges_groups, c.judges_groups);
    const d4_line_kernels& line_c = d4_line_kernels_for(cpu_set_c);
    const d4_line_kernels& line_sse2 = d4_line_kernels_for(cpu_set_sse2);
    EXPECT_EQ(line_sse2.forward_blocks, line_c.forward_blocks);
#if defined(QUILLFEN_X86_KERNELS)
    EXPECT_NE(sse2.luma_change_bits, c.luma_change_bits);
    EXPECT_NE(line_sse2.forward, line_c.forward);
    EXPECT_NE(d4_line_kernels_for(cpu_set_avx2).forward_blocks, line_c.forward_blocks);
#endif
}

// Every table is laid out for one lane count; the 8-lane twins have the AVX2 set's.
TEST(kernel_choice, the_lane_twins_have_the_avx2_layout)
{
    EXPECT_EQ(fast_kernels_for(cpu_set_c).lanes->lanes, 4);
    EXPECT_EQ(fast_kernels_c8().lanes->lanes, 8);
#if defined(QUILLFEN_X86_KERNELS)
    EXPECT_EQ(fast_kernels_for(cpu_set_avx2).lanes->lanes, 8);
#endif
}

// A record takes every table of the set it is started with, once: a cap set afterwards changes
// neither its tables nor its work space's, which is taken later, on the first fast frame.
TEST(kernel_choice, a_record_keeps_the_tables_of_the_set_it_started_with)
{
    for_each_cpu_set([](cpu_set set) {
        filter_state st;
        ASSERT_EQ(start_filter_record(st, set), 1);
        const cpu_set previous = cpu_set_cap(set == cpu_set_c ? cpu_machine_set() : cpu_set_c);
        const fast_kernels want = fast_kernels_for(set);
        EXPECT_EQ(st.kernel_set, set);
        EXPECT_EQ(st.kernels.lanes, want.lanes);
        EXPECT_EQ(st.kernels.line, want.line);
        EXPECT_EQ(st.kernels.line_rows, want.line_rows);
        EXPECT_EQ(st.kernels.pixel, &pixel_kernels_for(set));
        fast_work* const fw = fast_work_for(st);
        ASSERT_NE(fw, nullptr);
        EXPECT_EQ(fw->kernels.lanes, want.lanes);
        EXPECT_EQ(fw->kernels.line, want.line);
        EXPECT_EQ(fw->kernels.line_rows, want.line_rows);
        cpu_set_cap(previous);
        filter_exit_state(st);
    });
}

}  // namespace

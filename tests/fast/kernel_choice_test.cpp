// The choosers: which table each kernel set gets, and that a set's lane-block tables agree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpu/cpu.h"
#include "passes/fast/fast_kernels.h"
#include "passes/fast/fast_passes.h"
#include "pipeline/pixel_kernels.h"
#include "state/filter_state.h"
#include "tests/support/cpu_sets.h"

namespace {

// What each set is given, kind by kind, in a build with the x86 sets: the sse2 set has no pixel
// loops of its own and takes the portable ones. Builds without them give the portable twins to
// every set.
TEST(kernel_choice, each_set_gets_its_own_tables_or_the_next_lower_ones)
{
#if defined(__i386__) || defined(__x86_64__)
    const char* const expected[cpu_set_count][7] = {
        {"c", "c", "c", "c", "c", "c", "c"},
        {"sse2", "sse2", "sse2", "sse2", "sse2", "c", "sse2"},
        {"avx2", "avx2", "avx2", "avx2", "avx2", "avx2", "avx2"},
    };
#else
    const char* const expected[cpu_set_count][7] = {
        {"c", "c", "c", "c", "c", "c", "c"}, {"c", "c", "c", "c", "c", "c", "c"}, {"c", "c", "c", "c", "c", "c", "c"}};
#endif
    for (int32_t s = 0; s < cpu_set_count; ++s) {
        const cpu_set set = static_cast<cpu_set>(s);
        const fast_kernels k = fast_kernels_for(set);
        const char* const got[7] = {
            k.lanes->name,       k.line->name,      k.temporal_rows->name,      k.column_streams->name,
            k.suppressors->name, k.line_rows->name, pixel_kernels_for(set).name};
        for (int32_t kind = 0; kind < 7; ++kind) {
            EXPECT_STREQ(expected[s][kind], got[kind]) << cpu_set_name(set) << ", kind " << kind;
        }
        // The tables of one set are the ones each kind's chooser gives.
        EXPECT_EQ(k.lanes, &d4_lanes_kernels_for(set));
        EXPECT_EQ(k.suppressors, &suppress_kernels_for(set));
    }
}

// The lane-block kinds of a set share one layout, or the column steps would mix lane counts.
TEST(kernel_choice, a_sets_lane_block_tables_agree_on_the_lanes)
{
    for (int32_t s = 0; s < cpu_set_count; ++s) {
        const fast_kernels k = fast_kernels_for(static_cast<cpu_set>(s));
        EXPECT_EQ(k.lanes->lanes, k.column_streams->lanes) << s;
        EXPECT_EQ(k.lanes->lanes, k.suppressors->lanes) << s;
    }
    const fast_kernels c8 = fast_kernels_c8();
    EXPECT_EQ(c8.lanes->lanes, 8);
    EXPECT_EQ(c8.column_streams->lanes, 8);
    EXPECT_EQ(c8.suppressors->lanes, 8);
}

// A state record's work space takes the tables of the set in use when the record started.
TEST(kernel_choice, the_work_space_takes_the_records_set)
{
    for_each_cpu_set([](cpu_set set) {
        filter_state st;
        ASSERT_EQ(filter_init_state(st), 1);
        fast_work* const fw = fast_work_for(st);
        ASSERT_NE(fw, nullptr);
        const fast_kernels want = fast_kernels_for(set);
        EXPECT_EQ(fw->kernels.lanes, want.lanes);
        EXPECT_EQ(fw->kernels.line, want.line);
        EXPECT_EQ(fw->kernels.temporal_rows, want.temporal_rows);
        EXPECT_EQ(fw->kernels.column_streams, want.column_streams);
        EXPECT_EQ(fw->kernels.suppressors, want.suppressors);
        EXPECT_EQ(fw->kernels.line_rows, want.line_rows);
        filter_exit_state(st);
    });
}

}  // namespace

// The work buffers: layout, zero fill, shut-down, and a failed start-up allocation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "state/filter_state.h"

namespace {

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(WorkBuffers, LayoutAlignmentAndOffsets)
{
    filter_state st;
    ASSERT_EQ(filter_init_state(st, cpu_best_set()), 1);
    struct carved {
        const void* block;
        const float* buffer;
    };
    for (carved c : {carved{st.lines_block, st.line_a}, carved{st.limits_block, st.lim_far_vec},
                     carved{st.plane_a_block, st.plane_a}, carved{st.plane_b_block, st.plane_b}}) {
        ASSERT_NE(c.block, nullptr);
        EXPECT_EQ(addr(c.buffer), (addr(c.block) + 15) & ~uintptr_t{15});  // block + 15, rounded down to 16
    }
    EXPECT_EQ(addr(st.line_b) - addr(st.line_a), 4096u);
    EXPECT_EQ(addr(st.line_c) - addr(st.line_a), 8192u);
    EXPECT_EQ(addr(st.lim_mid_vec) - addr(st.lim_far_vec), 16u);
    EXPECT_EQ(addr(st.lim_near_vec) - addr(st.lim_far_vec), 32u);
    for (const float* p :
         {st.line_a, st.line_b, st.line_c, st.lim_far_vec, st.lim_mid_vec, st.lim_near_vec, st.plane_a, st.plane_b})
        EXPECT_EQ(addr(p) % 16, 0u);
    filter_exit_state(st);
}

TEST(WorkBuffers, EveryBufferStartsZeroed)
{
    // Leave garbage in the heap first, so zeros cannot come from fresh pages alone.
    for (int round = 0; round < 2; ++round) {
        filter_state st;
        ASSERT_EQ(filter_init_state(st, cpu_best_set()), 1);
        struct area {
            float* p;
            int floats;
        };
        for (area a : {area{st.line_a, 3 * 1024}, area{st.lim_far_vec, 12}, area{st.plane_a, 1024 * 1024},
                       area{st.plane_b, 1024 * 1024}}) {
            for (int i = 0; i < a.floats; ++i) ASSERT_EQ(a.p[i], 0.0f) << i;
            for (int i = 0; i < a.floats; ++i) a.p[i] = -1.0f;
        }
        filter_exit_state(st);
    }
}

TEST(WorkBuffers, ExitTwiceOrWithoutInitFreesNothing)
{
    filter_state never_started;
    EXPECT_EQ(filter_exit_state(never_started), 1);
    EXPECT_EQ(never_started.lines_block, nullptr);

    filter_state st;
    ASSERT_EQ(filter_init_state(st, cpu_best_set()), 1);
    EXPECT_EQ(filter_exit_state(st), 1);
    EXPECT_EQ(st.lines_block, nullptr);
    EXPECT_FALSE(filter_state_ready(st));
    EXPECT_EQ(filter_exit_state(st), 1);  // a double free would show under the sanitizers
}

int allocations_left = 0;
void* failing_allocate(size_t bytes)
{
    if (allocations_left-- <= 0) return nullptr;
    return std::malloc(bytes);
}

// Whichever of the four allocations fails, start-up returns 0, keeps nothing (the leak checker
// would see a block it forgot) and leaves no pointer a frame could follow.
TEST(WorkBuffers, FailedAllocationLeavesNothingBehind)
{
    for (int succeed = 0; succeed < 4; ++succeed) {
        SCOPED_TRACE("allocations that succeed: " + std::to_string(succeed));
        filter_state st;
        st.allocate_hook = failing_allocate;
        allocations_left = succeed;
        EXPECT_EQ(filter_init_state(st, cpu_best_set()), 0);
        for (const void* p : {st.lines_block, st.limits_block, st.plane_a_block, st.plane_b_block})
            EXPECT_EQ(p, nullptr);
        for (const float* p :
             {st.line_a, st.line_b, st.line_c, st.lim_far_vec, st.lim_mid_vec, st.lim_near_vec, st.plane_a, st.plane_b})
            EXPECT_EQ(p, nullptr);
        EXPECT_FALSE(filter_state_ready(st));
        EXPECT_EQ(filter_exit_state(st), 1);
    }
}

// Left to the plain passes, the planes come zero-filled and aligned when first asked for, once;
// when they cannot be had nothing is kept, and the record stays ready for the fast passes.
TEST(WorkBuffers, PlanesLeftToThePlainPassesComeWhenAskedFor)
{
    filter_state st;
    st.planes_when_needed = true;
    st.allocate_hook = failing_allocate;
    allocations_left = 2;  // the lines and the limits
    ASSERT_EQ(filter_init_state(st, cpu_best_set()), 1);
    EXPECT_TRUE(filter_state_ready(st));
    EXPECT_EQ(st.plane_a_block, nullptr);
    EXPECT_EQ(st.plane_b_block, nullptr);
    for (int left : {0, 1}) {
        allocations_left = left;
        EXPECT_FALSE(take_plain_planes(st)) << left;
        EXPECT_EQ(st.plane_a_block, nullptr) << left;
        EXPECT_EQ(st.plane_b_block, nullptr) << left;
        EXPECT_TRUE(filter_state_ready(st));
    }
    allocations_left = 2;
    ASSERT_TRUE(take_plain_planes(st));
    for (const float* p : {st.plane_a, st.plane_b}) {
        EXPECT_EQ(addr(p) % 16, 0u);
        for (int i = 0; i < 1024 * 1024; ++i) ASSERT_EQ(p[i], 0.0f) << i;
    }
    const float* a = st.plane_a;
    allocations_left = 0;
    EXPECT_TRUE(take_plain_planes(st)) << "taken once: no allocation the second time";
    EXPECT_EQ(st.plane_a, a);
    EXPECT_EQ(filter_exit_state(st), 1);
    EXPECT_EQ(st.plane_a_block, nullptr);
}

}  // namespace

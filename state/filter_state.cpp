// The state record's start-up (processor level, kernel set, work buffers) and shut-down.
#include "state/filter_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/cpu_detect.h"
#include "wavelet/wavelet.h"

namespace {

constexpr size_t line_bytes = 1024 * sizeof(float);     // 4096
constexpr size_t lines_bytes = 3 * line_bytes;          // three lines back to back
constexpr size_t limits_bytes = 3 * 4 * sizeof(float);  // three 4-float vectors
constexpr size_t plane_bytes = 1024 * line_bytes;       // 1024 rows, 4096 bytes apart
constexpr size_t align_slack = 15;

// The aligned start of a block: its address plus 15, rounded down to a multiple of 16.
float* aligned_start(void* block)
{
    const uintptr_t a = (reinterpret_cast<uintptr_t>(block) + align_slack) & ~static_cast<uintptr_t>(15);
    return reinterpret_cast<float*>(a);
}

void* allocate_block(const filter_state& st, size_t bytes)
{
    return st.allocate_hook != nullptr ? st.allocate_hook(bytes) : std::malloc(bytes);
}

void clear_pointers(filter_state& st)
{
    st.lines_block = st.limits_block = st.plane_a_block = st.plane_b_block = nullptr;
    st.line_a = st.line_b = st.line_c = nullptr;
    st.lim_far_vec = st.lim_mid_vec = st.lim_near_vec = nullptr;
    st.plane_a = st.plane_b = nullptr;
    st.fast_block = nullptr;
    st.fast_columns_block = nullptr;
    for (void*& b : st.stage_block) b = nullptr;
    st.stage_pixels = st.stage_row_bytes = 0;
}

void free_blocks(filter_state& st)
{
    std::free(st.plane_a_block);
    std::free(st.plane_b_block);
    std::free(st.lines_block);
    std::free(st.limits_block);
    std::free(st.fast_block);
    std::free(st.fast_columns_block);
    for (void* b : st.stage_block) std::free(b);
    clear_pointers(st);
}

}  // namespace

int32_t filter_init_state(filter_state& st, cpu_set set)
{
    st.cpu_level = cpu_start_up_level();
    st.kernel_set = std::min(set, cpu_machine_set());
    // Builds whose table holds only portable code run it anywhere; the vector code needs SSE, and
    // the 32-bit build's own arithmetic needs SSE2.
    st.kernels_usable = (!wavelet_table_needs_sse() || st.cpu_level >= 1) && cpu_runs_build_baseline();

    st.lines_block = allocate_block(st, lines_bytes + align_slack);
    st.limits_block = st.lines_block != nullptr ? allocate_block(st, limits_bytes + align_slack) : nullptr;
    if (st.limits_block == nullptr || (!st.planes_when_needed && !take_plain_planes(st))) {
        // No frame may touch a missing buffer: drop everything, so the record is not ready (the entry
        // reports the start as failed, the editor's plug-in passes frames through unchanged).
        free_blocks(st);
        return 0;
    }

    st.line_a = aligned_start(st.lines_block);
    st.line_b = st.line_a + 1024;
    st.line_c = st.line_a + 2048;
    st.lim_far_vec = aligned_start(st.limits_block);
    st.lim_mid_vec = st.lim_far_vec + 4;
    st.lim_near_vec = st.lim_far_vec + 8;

    std::memset(st.line_a, 0, lines_bytes);
    std::memset(st.lim_far_vec, 0, limits_bytes);
    return 1;
}

bool take_plain_planes(filter_state& st)
{
    if (st.plane_b_block != nullptr) return true;
    st.plane_a_block = allocate_block(st, plane_bytes + align_slack);
    st.plane_b_block = st.plane_a_block != nullptr ? allocate_block(st, plane_bytes + align_slack) : nullptr;
    if (st.plane_b_block == nullptr) {
        std::free(st.plane_a_block);
        st.plane_a_block = nullptr;
        return false;
    }
    st.plane_a = aligned_start(st.plane_a_block);
    st.plane_b = aligned_start(st.plane_b_block);
    std::memset(st.plane_a, 0, plane_bytes);
    std::memset(st.plane_b, 0, plane_bytes);
    return true;
}

int32_t filter_exit_state(filter_state& st)
{
    if (st.lines_block == nullptr) return 1;  // nothing allocated, or freed already
    free_blocks(st);                          // plane_a, plane_b, lines, limits, in that order
    return 1;
}

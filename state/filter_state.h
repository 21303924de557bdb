// The filter's state in one record: the work buffers, the per-frame values, the processor level and
// the kernel set. The editor's plug-in owns one instance for the whole process (aviutl/); every
// instance the core's entry starts holds one of its own, and tests make their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/cpu.h"
#include "wavelet/wavelet.h"

// The kinds of kernel table, declared with their forms on the floors above (passes/fast/,
// pipeline/).
struct d4_lanes_kernels;
struct d4_line_kernels;
struct line_rows_kernels;
struct pixel_kernels;

// Every kernel table a record runs, all of its kernel set: the fast passes' three kinds and the
// pixel stages'. Null until the record starts (start_filter_record, pipeline/pipeline.h).
struct filter_kernels {
    const d4_lanes_kernels* lanes = nullptr;
    const d4_line_kernels* line = nullptr;
    const line_rows_kernels* line_rows = nullptr;
    const pixel_kernels* pixel = nullptr;
};

struct filter_state {
    // Work buffers, from filter_init to filter_exit. Each block is 15 bytes larger than the aligned
    // area carved from it; the block address is kept for freeing. lines_block marks the allocated state.
    void* lines_block = nullptr;
    void* limits_block = nullptr;
    void* plane_a_block = nullptr;
    void* plane_b_block = nullptr;

    float* line_a = nullptr;  // three lines of 1024 floats, back to back
    float* line_b = nullptr;
    float* line_c = nullptr;
    float* lim_far_vec = nullptr;  // three vectors of 4 floats, private to suppress_dot_pattern
    float* lim_mid_vec = nullptr;
    float* lim_near_vec = nullptr;
    float* plane_a = nullptr;  // 1024 rows of 1024 floats, rows 4096 bytes apart
    float* plane_b = nullptr;

    // Per-frame values, set by the frame driver at the start of every frame.
    float limit_far = 0.0f;
    float limit_mid = 0.0f;
    float limit_near = 0.0f;
    float detail_gain = 0.0f;

    // The wavelet_ops column level the passes call. filter_init sets it from the processor
    // detection; the frame driver sets it to 0 at the start of every frame.
    int32_t cpu_level = 0;

    // The vector set whose kernels the fast path of this record uses, given when the record starts
    // (never above what the machine runs), and the tables of that set, chosen once then: no stage
    // looks a table up while frames are filtered.
    cpu_set kernel_set = cpu_set_c;
    filter_kernels kernels;

    // Whether start-up found a processor and operating system that run the table's code. While it
    // is false (or the buffers do not exist) frames pass through unchanged.
    bool kernels_usable = false;

    // The fast path (same bits as the plain passes) runs while this is set; clearing it selects the
    // plain passes. Its work space is taken on the first fast frame and freed with the work buffers.
    bool use_fast_path = true;
    void* fast_block = nullptr;
    // The fast temporal pass's whole-column blocks, taken by the first frame that filters its
    // columns whole (most stream them) and freed with the work buffers.
    void* fast_columns_block = nullptr;

    // Where set before start-up, the plain passes' two planes (8 MiB, which the fast path never
    // touches) are taken by the first frame the plain passes run, zero-filled as start-up fills
    // them, instead of at start-up: a record that runs the fast path alone never holds them. The
    // editor's plug-in leaves it clear, since its interface has start-up take every work buffer.
    bool planes_when_needed = false;

    // The fast path's per-frame buffers, kept from frame to frame: three masks of stage_pixels
    // bytes and a row work space of stage_row_bytes, each from the frame driver's allocator and
    // released with std::free along with the work buffers.
    void* stage_block[4] = {nullptr, nullptr, nullptr, nullptr};
    size_t stage_pixels = 0;
    size_t stage_row_bytes = 0;

    // The lumas of the host's frames as planes of their own, where the host keeps them (the
    // command-line host makes them as it converts its input): luma_plane(luma_plane_context, frame)
    // gives the y members of the frame's pixels, row i from i * max_w on, or null for a frame it
    // has none for. The fast temporal pass and the dot reductions' write-backs read these, a third
    // of the bytes, instead of the pixels. Null means none.
    const int16_t* (*luma_plane)(void* context, const void* frame) = nullptr;
    void* luma_plane_context = nullptr;

    // Where the host takes a frame's rows as soon as they are finished (the command-line host
    // converts them for its output while they are still in the cache): rows_final(context, frame,
    // rows) says that this call of the filter writes rows 0 .. rows - 1 of frame no more. The fast
    // horizontal dot reduction, the filter's last stage, reports each row it has rewritten; the
    // rows no call reported must be taken once the filter returns. Null means none.
    void (*rows_final)(void* context, const void* frame, int32_t rows) = nullptr;
    void* rows_final_context = nullptr;

    // Allocator for the work-buffer blocks and the fast path's work space; null means std::malloc
    // (std::calloc for the work space). Tests set it to make allocations fail; the command-line
    // host sets it to put the large blocks on large pages. Blocks are released with std::free.
    void* (*allocate_hook)(size_t bytes) = nullptr;
};

// Start-up and shut-down on an explicit record; the entry's start and stop and the plug-in's
// filter_init and filter_exit call these (through start_filter_record, which also takes the
// tables). filter_init_state sets cpu_level, kernels_usable and kernel_set (set, or the best the
// machine runs where that is lower), allocates and zero-fills the work buffers (the planes only
// without planes_when_needed) and returns 1; when an allocation fails it frees what it took, leaves
// every block and buffer pointer null and returns 0. filter_exit_state frees the buffers once (a
// second call, or one without start-up, does nothing) and returns 1.
int32_t filter_init_state(filter_state& st, cpu_set set);
int32_t filter_exit_state(filter_state& st);

// Makes sure the plain passes' planes exist, taking them zero-filled where the record has none yet;
// false, with no plane taken, when they cannot be allocated.
bool take_plain_planes(filter_state& st);

// The work buffers the suppressors use (wavelet/wavelet.h).
inline suppress_work suppress_work_of(const filter_state& st)
{
    return {st.line_a, st.lim_far_vec, st.lim_mid_vec, st.lim_near_vec};
}

// The host's luma plane of frame, or null where it has none.
inline const int16_t* host_luma_plane(const filter_state& st, const void* frame)
{
    return st.luma_plane != nullptr ? st.luma_plane(st.luma_plane_context, frame) : nullptr;
}

// True while frames may be filtered: the work buffers exist and the kernels can run here.
inline bool filter_state_ready(const filter_state& st) { return st.lines_block != nullptr && st.kernels_usable; }

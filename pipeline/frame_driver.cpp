// The frame driver: one frame's stages in their order, from frame n and its four neighbours to the
// result, on the plain passes or on their fast forms. Every host reaches it through the core's
// entry (core/quillfen_core.h) or, for the editor, through the plug-in's adaptor (aviutl/).
#include <algorithm>
#include <cstdlib>

#include "passes/fast/fast_passes.h"
#include "passes/passes.h"
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_fast.h"
#include "pipeline/pixel_kernels.h"
#include "state/filter_state.h"

namespace {

// The limits of the horizontal pass's coefficient suppression. They are fixed: no setting moves
// them, and they suit the range of the detail coefficients of 8-bit-derived luma.
constexpr float suppress_limit_far = 340.0f;
constexpr float suppress_limit_mid = 250.0f;
constexpr float suppress_limit_near = 600.0f;

// The passes always run the first column of the kernel table, whatever start-up detected.
constexpr int32_t table_column = 0;

std::size_t frame_elements(const FILTER_PROC_INFO* proc_info)
{
    const std::size_t rows = proc_info->h > 0 ? static_cast<std::size_t>(proc_info->h) : 0;
    const std::size_t stride = proc_info->max_w > 0 ? static_cast<std::size_t>(proc_info->max_w) : 0;
    return rows * stride;
}

void* default_frame_alloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }

// The per-frame buffers, each h x max_w and zero-filled.
struct frame_buffers {
    int16_t* mask_scratch = nullptr;
    int16_t* change_mask = nullptr;
    int16_t* repair_marks = nullptr;
    PIXEL_YC* luma_change_flags = nullptr;
};

void release_frame_buffers(frame_buffers& b)
{
    std::free(b.mask_scratch);
    std::free(b.change_mask);
    std::free(b.repair_marks);
    std::free(b.luma_change_flags);
    b = frame_buffers{};
}

// Takes all four buffers before any stage runs, so that a frame the heap cannot serve leaves
// nothing behind. Returns false (with nothing held) when one of them cannot be had.
bool take_frame_buffers(frame_buffer_alloc_fn* alloc, std::size_t elements, frame_buffers& b)
{
    // calloc(0, ...) may answer null; a frame without pixels still gets real (empty) buffers.
    const std::size_t count = std::max<std::size_t>(elements, 1);
    b.mask_scratch = static_cast<int16_t*>(alloc(count, sizeof(int16_t)));
    b.change_mask = b.mask_scratch != nullptr ? static_cast<int16_t*>(alloc(count, sizeof(int16_t))) : nullptr;
    b.repair_marks = b.change_mask != nullptr ? static_cast<int16_t*>(alloc(count, sizeof(int16_t))) : nullptr;
    b.luma_change_flags = b.repair_marks != nullptr ? static_cast<PIXEL_YC*>(alloc(count, sizeof(PIXEL_YC))) : nullptr;
    if (b.luma_change_flags == nullptr) {
        release_frame_buffers(b);
        return false;
    }
    return true;
}

}  // namespace

void store_frame_values(filter_state& st, const frame_thresholds& t)
{
    st.limit_far = suppress_limit_far;
    st.limit_mid = suppress_limit_mid;
    st.limit_near = suppress_limit_near;
    st.detail_gain = t.detail_gain;
}

bool run_frame_stages(filter_state& st, const frame_thresholds& t, FILTER_PROC_INFO* proc_info,
                      const neighbour_frames& frames, frame_buffer_alloc_fn* alloc)
{
    // The fast path gives the plain passes' bits; clearing use_fast_path runs the plain ones. The
    // plain path takes zero-filled buffers every frame, the fast path keeps its own in st. The
    // plain temporal pass, which the fast path too runs where its own cannot, takes the planes once
    // where start-up left them to it.
    const bool fast = st.use_fast_path;
    if (!(fast && temporal_detail_fast_runs(st, proc_info)) && !take_plain_planes(st)) return false;
    frame_buffers buffers;
    fast_stage_buffers kept;
    if (fast
            ? !take_fast_stage_buffers(st, alloc, proc_info->w, proc_info->h, proc_info->max_w, kept)
            : !take_frame_buffers(alloc != nullptr ? alloc : default_frame_alloc, frame_elements(proc_info), buffers)) {
        return false;
    }

    if (fast) {
        temporal_and_pixel_stages_fast(st, t, proc_info, frames, kept, *st.kernels.pixel);
    } else {
        temporal_detail_pass(st, table_column, proc_info, frames.prev_frame, frames.next_frame);
        build_change_mask(t, proc_info, buffers.mask_scratch, buffers.change_mask);
        repair_pass(t, proc_info, frames.prev2_frame, frames.prev_frame, frames.next_frame, frames.next2_frame,
                    buffers.change_mask, buffers.repair_marks);
        luma_restore_pass(t, proc_info, buffers.luma_change_flags);
    }

    // The repaired picture becomes the frame; ycp_temp keeps the input, which no stage has written.
    std::swap(proc_info->ycp_edit, proc_info->ycp_temp);

    if (t.vertical_pass) {
        auto* vertical = fast ? vertical_dot_reduction_fast : vertical_dot_reduction;
        vertical(st, table_column, proc_info, frames.prev_frame, proc_info->ycp_edit, frames.next_frame,
                 t.vertical_neighbour, t.vertical_change, t.vertical_same_sign, t.vertical_opposite_sign);
    }
    if (t.horizontal_pass) {
        auto* horizontal = fast ? horizontal_dot_reduction_fast : horizontal_dot_reduction;
        horizontal(st, table_column, proc_info, frames.prev_frame, frames.next_frame, t.horizontal_neighbour,
                   t.horizontal_temporal);
    }

    release_frame_buffers(buffers);
    return true;
}

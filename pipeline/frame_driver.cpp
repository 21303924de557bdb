#include <algorithm>
#include <cstdlib>

#include "passes/fast/fast_passes.h"
#include "passes/passes.h"
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_fast.h"
#include "pipeline/pixel_kernels.h"
#include "state/filter_state.h"

namespace {

constexpr int32_t max_frame_width = 720;
constexpr int32_t max_frame_height = 480;

// One slot of the neighbour fetch: the image and the frame number whose result it holds.
struct fetched_frame {
    const PIXEL_YC* image;
    int32_t frame;
};

fetched_frame fetch_frame(FILTER* filter, const FILTER_PROC_INFO* proc_info, int32_t k)
{
    return fetched_frame{filter->exfunc->get_ycp_filtering_cache_ex(filter, proc_info->editp, k, nullptr, nullptr), k};
}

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

line_pass_thresholds line_pass_thresholds_for(const FILTER* filter)
{
    const int32_t vertical_a = filter->track[4];
    const int32_t vertical_b = filter->track[5];
    const int32_t horizontal = filter->track[6];
    return line_pass_thresholds{static_cast<float>(vertical_a * 8),    static_cast<float>(vertical_a * 4),
                                static_cast<float>(vertical_b * 20),   static_cast<float>(vertical_b * 50),
                                static_cast<int16_t>(horizontal * 40), static_cast<int16_t>(horizontal * 20)};
}

bool fetch_neighbour_frames(FILTER* filter, const FILTER_PROC_INFO* proc_info, neighbour_frames& frames)
{
    const int32_t n = proc_info->frame;
    const int32_t frame_n = proc_info->frame_n;

    // All four requests are made whatever n is.
    fetched_frame prev2 = fetch_frame(filter, proc_info, n - 2);
    fetched_frame prev = fetch_frame(filter, proc_info, n - 1);
    fetched_frame next = fetch_frame(filter, proc_info, n + 1);
    fetched_frame next2 = fetch_frame(filter, proc_info, n + 2);

    // Clip ends: each rule sees the results of the rules before it.
    if (n - 2 < 0) {
        prev2 = next2;
    }
    if (n - 1 < 0) {
        prev = next;
    }
    if (n + 1 >= frame_n) {
        next = prev;
    }
    if (n + 2 >= frame_n) {
        next2 = prev2;
    }

    if (frame_n < 1) {
        return false;
    }
    // Clips of one to three frames leave some slots with the result for a frame outside the clip,
    // which the host does not promise to be an image; those take the nearest frame of the clip.
    fetched_frame* slots[4] = {&prev2, &prev, &next, &next2};
    for (fetched_frame* slot : slots) {
        if (slot->frame < 0 || slot->frame >= frame_n) {
            *slot = fetch_frame(filter, proc_info, std::clamp(slot->frame, 0, frame_n - 1));
        }
    }

    frames.prev2_frame = prev2.image;
    frames.prev_frame = prev.image;
    frames.next_frame = next.image;
    frames.next2_frame = next2.image;
    return prev2.image != nullptr && prev.image != nullptr && next.image != nullptr && next2.image != nullptr;
}

int32_t filter_proc_state(filter_state& st, FILTER* filter, FILTER_PROC_INFO* proc_info, frame_buffer_alloc_fn* alloc)
{
    st.limit_far = 340.0f;
    st.limit_mid = 250.0f;
    st.limit_near = 600.0f;
    st.detail_gain = static_cast<float>(filter->track[2]) * 4.0f * 0.01f;

    // Frames beyond the work buffers' reach are cleared over the whole stride, padding included.
    if (proc_info->w > max_frame_width || proc_info->h > max_frame_height) {
        std::fill_n(proc_info->ycp_edit, frame_elements(proc_info), PIXEL_YC{0, 0, 0});
        return 1;
    }
    if (!filter_state_ready(st)) {
        return 1;
    }

    filter->exfunc->set_ycp_filtering_cache_size(filter, proc_info->max_w, proc_info->max_h, 5, 0);
    neighbour_frames frames;
    const bool have_frames = fetch_neighbour_frames(filter, proc_info, frames);
    // The passes always run the first column of the kernel table, whatever start-up detected.
    st.cpu_level = 0;
    // The fast path gives the plain passes' bits; clearing use_fast_path runs the plain ones. The
    // plain path takes zero-filled buffers every frame, the fast path keeps its own in st.
    const bool fast = st.use_fast_path;
    frame_buffers buffers;
    fast_stage_buffers kept;
    if (!have_frames) return 1;
    if (fast
            ? !take_fast_stage_buffers(st, alloc, proc_info->w, proc_info->h, proc_info->max_w, kept)
            : !take_frame_buffers(alloc != nullptr ? alloc : default_frame_alloc, frame_elements(proc_info), buffers)) {
        return 1;
    }

    if (fast) {
        temporal_and_pixel_stages_fast(st, filter, proc_info, frames, kept, pixel_kernels_for(st.kernel_set));
    } else {
        temporal_detail_pass(st, st.cpu_level, proc_info, frames.prev_frame, frames.next_frame);
        build_change_mask(filter, proc_info, buffers.mask_scratch, buffers.change_mask);
        repair_pass(filter, proc_info, frames.prev2_frame, frames.prev_frame, frames.next_frame, frames.next2_frame,
                    buffers.change_mask, buffers.repair_marks);
        luma_restore_pass(filter, proc_info, buffers.luma_change_flags);
    }

    // The repaired picture becomes the frame; ycp_temp keeps the input, which no stage has written.
    std::swap(proc_info->ycp_edit, proc_info->ycp_temp);

    const line_pass_thresholds thresholds = line_pass_thresholds_for(filter);
    if (filter->check[0] == 1) {
        auto* vertical = fast ? vertical_dot_reduction_fast : vertical_dot_reduction;
        vertical(st, st.cpu_level, proc_info, frames.prev_frame, proc_info->ycp_edit, frames.next_frame,
                 thresholds.vertical_neighbour, thresholds.vertical_change, thresholds.vertical_same_sign,
                 thresholds.vertical_opposite_sign);
    }
    if (filter->check[1] == 1) {
        auto* horizontal = fast ? horizontal_dot_reduction_fast : horizontal_dot_reduction;
        horizontal(st, st.cpu_level, proc_info, frames.prev_frame, frames.next_frame, thresholds.horizontal_neighbour,
                   thresholds.horizontal_temporal);
    }

    release_frame_buffers(buffers);
    return 1;
}

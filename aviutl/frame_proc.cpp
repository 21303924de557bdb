// The editor's frame callback on an explicit record: settings from the filter object, neighbours from its cache.
#include "aviutl/frame_proc.h"

#include <algorithm>
#include <cstdint>

#include "state/filter_state.h"

namespace {

// The editor keeps this many frames around the one filtered: n-2 to n+2.
constexpr int filtering_cache_frames = 5;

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

}  // namespace

quillfen_settings settings_of(const FILTER* filter)
{
    quillfen_settings s{};
    int32_t level = 0;
    int32_t box = 0;
    for (const setting_description& d : setting_descriptions) {
        s.*d.member = d.kind == setting_kind::level ? filter->track[level++] : (filter->check[box++] == 1 ? 1 : 0);
    }
    return s;
}

bool fetch_neighbour_frames(FILTER* filter, const FILTER_PROC_INFO* proc_info, neighbour_frames& frames)
{
    const int32_t n = proc_info->frame;
    const int32_t frame_n = proc_info->frame_n;

    // All four requests are made whatever n is. The frame numbers are formed in 64 bits: a frame
    // near the end of a clip of 2^31 - 1 frames has neighbours beyond the 32-bit range.
    const int64_t wide_n = n;
    const int32_t clip_end = frame_n;
    auto request = [&](int64_t k) {
        // A request beyond the 32-bit range is for a frame outside the clip; the host is asked for
        // INT32_MAX instead, which lies outside it as well.
        return fetch_frame(filter, proc_info, static_cast<int32_t>(std::clamp<int64_t>(k, INT32_MIN, INT32_MAX)));
    };
    fetched_frame prev2 = request(wide_n - 2);
    fetched_frame prev = request(wide_n - 1);
    fetched_frame next = request(wide_n + 1);
    fetched_frame next2 = request(wide_n + 2);

    // Clip ends: each rule sees the results of the rules before it.
    if (wide_n - 2 < 0) {
        prev2 = next2;
    }
    if (wide_n - 1 < 0) {
        prev = next;
    }
    if (wide_n + 1 >= clip_end) {
        next = prev;
    }
    if (wide_n + 2 >= clip_end) {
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
    const frame_thresholds thresholds = frame_thresholds_for(settings_of(filter));
    store_frame_values(st, thresholds);

    // Frames beyond the work buffers' reach are cleared over the whole stride, padding included.
    if (proc_info->w > filter_max_w || proc_info->h > filter_max_h) {
        std::fill_n(proc_info->ycp_edit, frame_elements(proc_info), PIXEL_YC{0, 0, 0});
        return 1;
    }
    if (!filter_state_ready(st)) {
        return 1;
    }

    filter->exfunc->set_ycp_filtering_cache_size(filter, proc_info->max_w, proc_info->max_h, filtering_cache_frames, 0);
    neighbour_frames frames;
    const bool have_frames = fetch_neighbour_frames(filter, proc_info, frames);
    // Whatever start-up detected, the table level is 0 during every frame.
    st.cpu_level = 0;
    if (!have_frames) return 1;
    run_frame_stages(st, thresholds, proc_info, frames, alloc);
    return 1;
}

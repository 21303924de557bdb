// The frame pipeline: the per-frame driver and the pixel stages that build the repaired picture.
//
// Every frame is indexed with the host's row stride max_w: pixel (r, c) is element r * max_w + c of
// the current frame, the scratch frame, every neighbour frame and every per-frame buffer alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/cpu.h"
#include "host/host_records.h"
#include "state/settings.h"

struct filter_state;

// Starts st on the kernels of set (filter_init_state, with set taken down to what the machine
// runs) and gives it every table of that set it will run, chosen here once for the record's life.
// The caller passes the set it was started with; nothing here asks the processor. Returns what
// filter_init_state returns.
int32_t start_filter_record(filter_state& st, cpu_set set);

// Where the frame driver takes its per-frame buffers from: count elements of size bytes each,
// zero-filled, released with std::free; null when the heap cannot supply them. A null allocator
// means std::calloc. Tests hand in one that fails on purpose.
using frame_buffer_alloc_fn = void*(std::size_t count, std::size_t size);

// The four neighbour frames of frame n, after the clip-end substitution.
struct neighbour_frames {
    const PIXEL_YC* prev2_frame = nullptr;  // n-2
    const PIXEL_YC* prev_frame = nullptr;   // n-1
    const PIXEL_YC* next_frame = nullptr;   // n+1
    const PIXEL_YC* next2_frame = nullptr;  // n+2
};

// The per-frame values the passes read from the state record: the suppression's fixed limits and
// the temporal detail pass's gain. Stored at the start of every frame, before the size check.
void store_frame_values(filter_state& st, const frame_thresholds& t);

// One frame through every stage (store_frame_values first): frame n in proc_info->ycp_edit (only read), the result built in
// proc_info->ycp_temp, w x h with row stride max_w (at most filter_max_w x filter_max_h, and st
// ready). On return the two are exchanged: ycp_edit points at the result, ycp_temp at frame n.
// Returns false, with nothing written or exchanged, when a per-frame buffer cannot be had.
bool run_frame_stages(filter_state& st, const frame_thresholds& t, FILTER_PROC_INFO* proc_info,
                      const neighbour_frames& frames, frame_buffer_alloc_fn* alloc = nullptr);

// Marks the pixels whose luma the detection image in ycp_temp moved by more than t.mask and
// cleans the marks; the result is in change_mask (0 or 1, border 0). Both buffers are h x max_w,
// zero-filled on entry; mask_scratch keeps an intermediate state.
void build_change_mask(const frame_thresholds& t, const FILTER_PROC_INFO* proc_info, int16_t* mask_scratch,
                       int16_t* change_mask);

// Judges one pixel against a triple of frames (pointers to the same pixel in each) and writes all
// three components of out: a two-frame average, the unchanged middle pixel of a static place, or
// the current frame's pixel. current_offset is where frame n stands in the triple (-1, 0, +1).
// Returns 1 when the pixel is settled, 0 when not. The pixel must lie in rows 2..h-3 and columns
// 1..w-2, so that every read stays in the frames.
int32_t classify_dot_pixel(const classifier_thresholds& t, const FILTER_PROC_INFO* proc_info, const PIXEL_YC* earlier,
                           const PIXEL_YC* middle, const PIXEL_YC* later, PIXEL_YC* out, int32_t current_offset);

// Writes every pixel of ycp_temp over w x h: unmarked pixels from ycp_edit, marked pixels through
// the classifier with the triple around n and, with "scene change" on, the shifted triples, followed
// by the scene-change clean-up. repair_marks is h x max_w, zero-filled on entry.
void repair_pass(const frame_thresholds& t, const FILTER_PROC_INFO* proc_info, const PIXEL_YC* prev2_frame,
                 const PIXEL_YC* prev_frame, const PIXEL_YC* next_frame, const PIXEL_YC* next2_frame,
                 const int16_t* change_mask, int16_t* repair_marks);

// Puts frame n's luma back into every inner pixel of ycp_temp none of whose four direct neighbours
// had its luma moved by more than t.luma_change. luma_change_flags is h x max_w cells of work space
// (the flag lives in y).
void luma_restore_pass(const frame_thresholds& t, const FILTER_PROC_INFO* proc_info, PIXEL_YC* luma_change_flags);

// The frame pipeline: the per-frame driver and the pixel stages that build the repaired picture.
//
// Every frame is indexed with the host's row stride max_w: pixel (r, c) is element r * max_w + c of
// the current frame, the scratch frame, every neighbour frame and every per-frame buffer alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_records.h"

struct filter_state;

// Where the frame driver takes its per-frame buffers from: count elements of size bytes each,
// zero-filled, released with std::free; null when the heap cannot supply them. A null allocator
// means std::calloc. Tests hand in one that fails on purpose.
using frame_buffer_alloc_fn = void*(std::size_t count, std::size_t size);

// The per-frame callback on an explicit state record. Always returns 1. Frames larger than
// 720 x 480 come back cleared to zero; while st is not ready, or when the host has no image for a
// neighbour or a per-frame buffer cannot be had, the frame passes through unchanged.
int32_t filter_proc_state(filter_state& st, FILTER* filter, FILTER_PROC_INFO* proc_info,
                          frame_buffer_alloc_fn* alloc = nullptr);

// The thresholds the two line passes get, formed from the current track values: the vertical ones
// as 32-bit products converted to float, the horizontal ones as the low 16 bits of the product.
struct line_pass_thresholds {
    float vertical_neighbour;      // "vertical A" x 8
    float vertical_change;         // "vertical A" x 4
    float vertical_same_sign;      // "vertical B" x 20
    float vertical_opposite_sign;  // "vertical B" x 50
    int16_t horizontal_neighbour;  // "horizontal" x 40
    int16_t horizontal_temporal;   // "horizontal" x 20
};
line_pass_thresholds line_pass_thresholds_for(const FILTER* filter);

// The four neighbour frames of frame n, after the clip-end substitution.
struct neighbour_frames {
    const PIXEL_YC* prev2_frame = nullptr;  // n-2
    const PIXEL_YC* prev_frame = nullptr;   // n-1
    const PIXEL_YC* next_frame = nullptr;   // n+1
    const PIXEL_YC* next2_frame = nullptr;  // n+2
};

// Fetches frames n-2, n-1, n+1, n+2 from the host's filtering cache (all four requests, in that
// order) and applies the clip-end substitutions. A slot still holding the result for a frame outside
// 0..frame_n-1 afterwards is fetched again for the nearest frame of the clip. Returns false when
// the host handed back no image for a frame of the clip, or the clip has no frames.
bool fetch_neighbour_frames(FILTER* filter, const FILTER_PROC_INFO* proc_info, neighbour_frames& frames);

// Marks the pixels whose luma the detection image in ycp_temp moved by more than track "C" x 4 and
// cleans the marks; the result is in change_mask (0 or 1, border 0). Both buffers are h x max_w,
// zero-filled on entry; mask_scratch keeps an intermediate state.
void build_change_mask(const FILTER* filter, const FILTER_PROC_INFO* proc_info, int16_t* mask_scratch,
                       int16_t* change_mask);

// Judges one pixel against a triple of frames (pointers to the same pixel in each) and writes all
// three components of out: a two-frame average, the unchanged middle pixel of a static place, or
// the current frame's pixel. current_offset is where frame n stands in the triple (-1, 0, +1).
// Returns 1 when the pixel is settled, 0 when not. The pixel must lie in rows 2..h-3 and columns
// 1..w-2, so that every read stays in the frames.
int32_t classify_dot_pixel(const FILTER* filter, const FILTER_PROC_INFO* proc_info, const PIXEL_YC* earlier,
                           const PIXEL_YC* middle, const PIXEL_YC* later, PIXEL_YC* out, int32_t current_offset);

// Writes every pixel of ycp_temp over w x h: unmarked pixels from ycp_edit, marked pixels through
// the classifier with the triple around n and, with "scene change" on, the shifted triples, followed
// by the scene-change clean-up. repair_marks is h x max_w, zero-filled on entry.
void repair_pass(const FILTER* filter, const FILTER_PROC_INFO* proc_info, const PIXEL_YC* prev2_frame,
                 const PIXEL_YC* prev_frame, const PIXEL_YC* next_frame, const PIXEL_YC* next2_frame,
                 const int16_t* change_mask, int16_t* repair_marks);

// Puts frame n's luma back into every inner pixel of ycp_temp none of whose four direct neighbours
// had its luma moved by more than track "J" x 20. luma_change_flags is h x max_w cells of work space
// (the flag lives in y).
void luma_restore_pass(const FILTER* filter, const FILTER_PROC_INFO* proc_info, PIXEL_YC* luma_change_flags);

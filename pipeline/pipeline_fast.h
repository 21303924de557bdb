// The pixel stages on the fast path. Each gives the picture of its plain twin in pipeline.h; their
// masks hold the same marks in bits, in buffers kept from frame to frame.
#pragma once

#include <cstdint>

#include "host/host_records.h"
#include "pipeline/dot_classifier_fast.h"
#include "pipeline/pipeline.h"

struct filter_state;

struct pixel_kernels;

// The fast stages' per-frame buffers, kept in the state record from frame to frame. The three masks
// hold one bit per pixel, row by row, mask_words(w) words to a row: bit j % 64 of word j / 64 is
// column j, and the bits from w on are 0. rows is the stages' row work space. Nothing in them needs
// to be clear on entry: each stage writes what it reads first.
struct fast_stage_buffers {
    uint64_t* mask_scratch = nullptr;
    uint64_t* change_mask = nullptr;
    uint64_t* repair_marks = nullptr;
    uint8_t* rows = nullptr;
};

inline int32_t mask_words(int32_t w) { return w > 0 ? (w + 63) / 64 : 0; }

// Hands out st's kept buffers for a frame of w x h with row stride max_w, taking new ones from
// alloc (std::calloc when null) when st has none or too small ones. Returns false, with st holding
// none, when one of them cannot be had.
bool take_fast_stage_buffers(filter_state& st, frame_buffer_alloc_fn* alloc, int32_t w, int32_t h, int32_t max_w,
                             fast_stage_buffers& b);

// Each stage runs with the kernels it is given: the driver gives those of its record's set.
void build_change_mask_fast(const frame_thresholds& t, const FILTER_PROC_INFO* proc_info, uint64_t* mask_scratch,
                            uint64_t* change_mask, const pixel_kernels& kernels);

// The repair pass on its own, for tests and benchmarks (the driver streams it, see
// temporal_and_pixel_stages_fast). repair_marks holds the marks of the plain pass's int16 buffer
// wherever a row has a mark; rows without one may keep older bits, which nothing reads.
void repair_pass_fast(const frame_thresholds& t, const FILTER_PROC_INFO* proc_info, const PIXEL_YC* prev2_frame,
                      const PIXEL_YC* prev_frame, const PIXEL_YC* next_frame, const PIXEL_YC* next2_frame,
                      const uint64_t* change_mask, uint64_t* repair_marks, uint8_t* rows, const pixel_kernels& kernels);

// The temporal detail pass, the change mask, the repair pass and the luma restore of one frame, as
// the driver runs them: the temporal pass marks the changed pixels itself and hands its rows on as
// they are done, so that the clean-up and the repair pass take each row while the frames' rows
// around it are still in the cache; the repair pass records the luma changes it makes, from which
// the luma restore takes its flags without reading the frames again. Where the temporal pass falls
// back to the plain one, the mask is built from its image afterwards. Gives what the four stages
// give one after the other.
void temporal_and_pixel_stages_fast(filter_state& st, const frame_thresholds& t, FILTER_PROC_INFO* proc_info,
                                    const neighbour_frames& frames, const fast_stage_buffers& kept,
                                    const pixel_kernels& kernels);

// The luma restore on its own, for tests and benchmarks, comparing the two frames: it keeps its
// flags in a few bit rows of the row work space instead of a whole frame of flags. (The driver's
// restore takes its flags from the repair pass instead; see temporal_and_pixel_stages_fast.)
void luma_restore_pass_fast(const frame_thresholds& t, const FILTER_PROC_INFO* proc_info, uint8_t* rows,
                            const pixel_kernels& kernels);

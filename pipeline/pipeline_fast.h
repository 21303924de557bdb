// The pixel stages on the fast path. Each has the contract of its plain twin in pipeline.h and
// leaves every buffer it writes exactly as the twin does.
#pragma once

#include <cstdint>

#include "host/host_records.h"

void build_change_mask_fast(const FILTER* filter, const FILTER_PROC_INFO* proc_info, int16_t* mask_scratch,
                            int16_t* change_mask);

void repair_pass_fast(const FILTER* filter, const FILTER_PROC_INFO* proc_info, const PIXEL_YC* prev2_frame,
                      const PIXEL_YC* prev_frame, const PIXEL_YC* next_frame, const PIXEL_YC* next2_frame,
                      const int16_t* change_mask, int16_t* repair_marks);

// Keeps its flags in three rows of its own: luma_change_flags, which nothing reads afterwards, is
// left as it was.
void luma_restore_pass_fast(const FILTER* filter, const FILTER_PROC_INFO* proc_info, PIXEL_YC* luma_change_flags);

// The classifier's thresholds, formed once per frame from the track values.
struct classifier_thresholds {
    int32_t contrast, block, smooth, area_luma, area_chroma, pairs;
};
classifier_thresholds make_classifier_thresholds(const FILTER* filter);

// classify_dot_pixel with the thresholds formed beforehand: the same result and the same out.
int32_t classify_dot_pixel_fast(const classifier_thresholds& t, int32_t max_w, const PIXEL_YC* earlier,
                                const PIXEL_YC* middle, const PIXEL_YC* later, PIXEL_YC* out, int32_t current_offset);

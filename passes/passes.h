// The wavelet passes over time, columns and rows. Each works on the work buffers of st, reaches the
// D4 operations through wavelet_ops with the given level, and relies on the work lines keeping what
// the previous row, column or pass left in them.
#pragma once

#include <cstdint>

#include "host/host_records.h"

struct filter_state;

// Writes the detection image into the luma of proc_info->ycp_temp over w x h.
void temporal_detail_pass(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info, const PIXEL_YC* prev_frame,
                          const PIXEL_YC* next_frame);

// Rewrites the luma of edit_frame in place, column by column.
void vertical_dot_reduction(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info, const PIXEL_YC* prev_frame,
                            PIXEL_YC* edit_frame, const PIXEL_YC* next_frame, float neighbour_threshold,
                            float change_threshold, float same_sign_limit, float opposite_sign_limit);

// The column suppressor of the vertical pass: zeroes the coefficients of line[256, 512) that sit at
// either end of a run of five with alternating sign bits and alike magnitudes (distances 1 and 3
// against opposite_sign_limit, 2 and 4 against same_sign_limit). Uses st.line_a[256, 512) as scratch;
// line[0, 256) is neither read nor written.
void suppress_column_dot_pattern(filter_state& st, int32_t level, float* line, float same_sign_limit,
                                 float opposite_sign_limit);

// Rewrites the luma of proc_info->ycp_edit in place, row by row.
void horizontal_dot_reduction(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info, const PIXEL_YC* prev_frame,
                              const PIXEL_YC* next_frame, int16_t neighbour_threshold, int16_t temporal_threshold);

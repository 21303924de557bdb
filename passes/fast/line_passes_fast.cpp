// The vertical and horizontal dot reductions on the fast path.
#include "passes/fast/fast_passes.h"
#include "passes/passes.h"

void vertical_dot_reduction_fast(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info,
                                 const PIXEL_YC* prev_frame, PIXEL_YC* edit_frame, const PIXEL_YC* next_frame,
                                 float neighbour_threshold, float change_threshold, float same_sign_limit,
                                 float opposite_sign_limit)
{
    vertical_dot_reduction(st, level, proc_info, prev_frame, edit_frame, next_frame, neighbour_threshold,
                           change_threshold, same_sign_limit, opposite_sign_limit);
}

void horizontal_dot_reduction_fast(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info,
                                   const PIXEL_YC* prev_frame, const PIXEL_YC* next_frame,
                                   int16_t neighbour_threshold, int16_t temporal_threshold)
{
    horizontal_dot_reduction(st, level, proc_info, prev_frame, next_frame, neighbour_threshold, temporal_threshold);
}

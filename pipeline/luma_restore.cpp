// The luma restore: frame n's luma back where no direct neighbour changed strongly.
#include "pipeline/pipeline.h"
#include "pipeline/stage_support.h"

#include <cstdlib>

void luma_restore_pass(const frame_thresholds& t, const FILTER_PROC_INFO* proc_info, PIXEL_YC* luma_change_flags)
{
    const int32_t w = proc_info->w;
    const int32_t h = proc_info->h;
    const int32_t max_w = proc_info->max_w;
    const PIXEL_YC* edit = proc_info->ycp_edit;
    PIXEL_YC* temp = proc_info->ycp_temp;
    const int32_t t_luma_change = t.luma_change;

    // Every flag is formed before any luma is restored, so a restore never changes another test.
    for (int32_t i = 0; i < h; ++i) {
        for (int32_t j = 0; j < w; ++j) {
            const std::ptrdiff_t at = pixel_index(i, j, max_w);
            const int32_t change = int32_t{temp[at].y} - int32_t{edit[at].y};
            luma_change_flags[at].y = std::abs(change) > t_luma_change ? int16_t{1} : int16_t{0};
        }
    }

    for (int32_t i = 1; i < h - 1; ++i) {
        for (int32_t j = 1; j < w - 1; ++j) {
            const std::ptrdiff_t at = pixel_index(i, j, max_w);
            int32_t changed = luma_change_flags[at - max_w].y;
            changed = changed + luma_change_flags[at + max_w].y;
            changed = changed + luma_change_flags[at - 1].y;
            changed = changed + luma_change_flags[at + 1].y;
            if (changed == 0) {
                temp[at].y = edit[at].y;
            }
        }
    }
}

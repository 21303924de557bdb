// The change mask: pixels the detection image moved, cleaned in five steps.
#include "pipeline/pipeline.h"
#include "pipeline/stage_support.h"

#include <cstdlib>

namespace {

int32_t count_eight(const int16_t* a, int32_t i, int32_t j, int32_t max_w) { return ring_sum(a, i, j, max_w, 1); }

// Sum of the four direct neighbours of (i, j).
int32_t count_four(const int16_t* a, int32_t i, int32_t j, int32_t max_w)
{
    const std::ptrdiff_t at = pixel_index(i, j, max_w);
    int32_t n = a[at - max_w];
    n = n + a[at + max_w];
    n = n + a[at - 1];
    n = n + a[at + 1];
    return n;
}

// A mark with exactly one marked neighbour is the end of a thin run and goes.
int16_t prune_end_rule(const int16_t* src, int32_t i, int32_t j, int32_t max_w)
{
    const int16_t v = src[pixel_index(i, j, max_w)];
    return (v == 1 && count_eight(src, i, j, max_w) == 1) ? int16_t{0} : v;
}

int16_t prune_isolated_rule(const int16_t* src, int32_t i, int32_t j, int32_t max_w)
{
    const int16_t v = src[pixel_index(i, j, max_w)];
    return (v == 1 && count_eight(src, i, j, max_w) == 0) ? int16_t{0} : v;
}

int16_t fill_gap_rule(const int16_t* src, int32_t i, int32_t j, int32_t max_w)
{
    const int16_t v = src[pixel_index(i, j, max_w)];
    return (v == 0 && count_four(src, i, j, max_w) >= 3) ? int16_t{1} : v;
}

using cell_rule = int16_t(const int16_t* src, int32_t i, int32_t j, int32_t max_w);

// Applies rule to every inner pixel, reading src and writing dst; the border of dst is left alone.
void sweep_inner(cell_rule* rule, const int16_t* src, int16_t* dst, int32_t w, int32_t h, int32_t max_w)
{
    for (int32_t i = 1; i < h - 1; ++i) {
        for (int32_t j = 1; j < w - 1; ++j) {
            dst[pixel_index(i, j, max_w)] = rule(src, i, j, max_w);
        }
    }
}

void clear_row(int16_t* a, int32_t i, int32_t w, int32_t max_w)
{
    for (int32_t j = 0; j < w; ++j) {
        a[pixel_index(i, j, max_w)] = 0;
    }
}

}  // namespace

void build_change_mask(const frame_thresholds& t, const FILTER_PROC_INFO* proc_info, int16_t* mask_scratch,
                       int16_t* change_mask)
{
    const int32_t w = proc_info->w;
    const int32_t h = proc_info->h;
    const int32_t max_w = proc_info->max_w;
    const int32_t mask_threshold = t.mask;

    // Mark. Border marks stay in mask_scratch for the whole stage: they count for the inner pixels
    // next to them in the first prune and in the gap fills.
    for (int32_t i = 0; i < h; ++i) {
        for (int32_t j = 0; j < w; ++j) {
            const std::ptrdiff_t at = pixel_index(i, j, max_w);
            const int32_t edit_y = proc_info->ycp_edit[at].y;
            const int32_t detect_y = proc_info->ycp_temp[at].y;
            if (std::abs(edit_y - detect_y) > mask_threshold) {
                mask_scratch[at] = 1;
            }
        }
    }

    // First prune, which also writes change_mask's border as 0; nothing writes that border again.
    if (h > 0) {
        clear_row(change_mask, 0, w, max_w);
    }
    for (int32_t i = 1; i < h - 1; ++i) {
        change_mask[pixel_index(i, 0, max_w)] = 0;
        for (int32_t j = 1; j < w - 1; ++j) {
            change_mask[pixel_index(i, j, max_w)] = prune_end_rule(mask_scratch, i, j, max_w);
        }
        if (w > 1) {
            change_mask[pixel_index(i, w - 1, max_w)] = 0;
        }
    }
    if (h > 1) {
        clear_row(change_mask, h - 1, w, max_w);
    }

    sweep_inner(prune_isolated_rule, change_mask, mask_scratch, w, h, max_w);
    sweep_inner(fill_gap_rule, mask_scratch, change_mask, w, h, max_w);
    sweep_inner(prune_end_rule, change_mask, mask_scratch, w, h, max_w);
    sweep_inner(fill_gap_rule, mask_scratch, change_mask, w, h, max_w);
}

// The temporal dot classifier with its thresholds formed once per frame.
#include "pipeline/dot_classifier_fast.h"

#include <cstdlib>

#include "pipeline/stage_support.h"

// Settles one pixel by leaving at the first test that rules a repair out, instead of collecting
// flags. A static place is accepted first, then the contrast, pair, smoothness and block tests run
// on a few lumas, and the three area averages are formed only for pixels that passed them all. As
// in classify_dot_pixel, out is written on every path, and 1 means static or repaired while 0
// means the current frame's pixel was kept.
int32_t classify_dot_pixel_fast(const classifier_thresholds& t, int32_t max_w, const PIXEL_YC* earlier,
                                const PIXEL_YC* middle, const PIXEL_YC* later, PIXEL_YC* out, int32_t current_offset)
{
    auto mid = [&](int32_t r, int32_t c) -> int32_t { return middle[pixel_index(r, c, max_w)].y; };
    const int32_t m = middle->y;
    // A static place is settled whatever the other tests say.
    if (current_offset == 0 && (within_all(*earlier, *middle, t.contrast) || within_all(*later, *middle, t.contrast) ||
                                (within(mid(-2, 0), m, t.contrast) && within(mid(2, 0), m, t.contrast)))) {
        *out = *middle;
        return 1;
    }
    const PIXEL_YC& current = current_offset < 0 ? *earlier : (current_offset > 0 ? *later : *middle);
    // Every rejection leaves through this lambda, which fills out before returning 0; a bare
    // return would leave the caller's pixel unwritten.
    auto not_repaired = [&]() {
        *out = current;
        return 0;
    };

    // A repair needs all six condition bits; the cheap ones first.
    if (!beyond(m, earlier->y, t.contrast) && !beyond(m, later->y, t.contrast)) return not_repaired();
    const int32_t left = mid(0, -1), right = mid(0, 1);
    if (!beyond(m, left, t.contrast) && !beyond(m, right, t.contrast)) return not_repaired();
    // The tests need only the luma of the pairs, so whole pixels are averaged at the end, once a
    // repair is certain. The division truncates: lumas 101 and 104 give 102.
    const int32_t prev_pair_y = (int32_t{earlier->y} + m) / 2;
    const int32_t next_pair_y = (m + int32_t{later->y}) / 2;
    if (!within(prev_pair_y, next_pair_y, t.pairs)) return not_repaired();

    const int32_t up = mid(-1, 0), down = mid(1, 0);
    if (!beyond(m, up, t.contrast) && !beyond(m, down, t.contrast)) return not_repaired();
    const int32_t up_left = mid(-1, -1), up_right = mid(-1, 1), down_left = mid(1, -1), down_right = mid(1, 1);
    const bool smooth_vertical = within(up, m, t.smooth) && within(down, m, t.smooth);
    const bool smooth_horizontal = within(left, m, t.smooth) && within(right, m, t.smooth);
    const int32_t column_left = up_left + left + down_left;
    const int32_t column_centre = up + m + down;
    const int32_t column_right = up_right + right + down_right;
    const int32_t column_limit = 3 * t.smooth;
    const bool smooth_columns = std::abs(column_left - column_centre) < column_limit &&
                                std::abs(column_right - column_centre) < column_limit;
    // Any one of the three kinds of smoothness is enough to reject, even though the vertical
    // contrast was found above.
    if (smooth_vertical || smooth_horizontal || smooth_columns) return not_repaired();

    const int32_t blocks[4] = {(up_left + left + up + m) / 4, (up_right + right + up + m) / 4,
                               (down_left + down + left + m) / 4, (down_right + down + right + m) / 4};
    // The loop must visit all four blocks even after block_prev is set, because a later block may
    // still set block_next, which decides the pair that is written.
    bool block_prev = false, block_next = false;
    for (int32_t b : blocks) {
        block_prev = block_prev || within(b, prev_pair_y, t.block);
        block_next = block_next || within(b, next_pair_y, t.block);
    }
    if (!block_prev && !block_next) return not_repaired();

    const area_sums area_mid = area_average(middle, max_w);
    const area_sums area_earlier = area_average(earlier, max_w);
    const area_sums area_later = area_average(later, max_w);
    // Kept apart from area_next because the two also steer the choice of pair: with block_prev and
    // area_next true but block_next false, the average of middle and later is written.
    const bool area_prev = within(area_mid.y, area_earlier.y, t.area_luma);
    const bool area_next = within(area_mid.y, area_later.y, t.area_luma);
    if (!area_prev && !area_next) return not_repaired();
    if (beyond(area_mid.cb, area_earlier.cb, t.area_chroma) || beyond(area_mid.cb, area_later.cb, t.area_chroma) ||
        beyond(area_mid.cr, area_earlier.cr, t.area_chroma) || beyond(area_mid.cr, area_later.cr, t.area_chroma)) {
        return not_repaired();
    }
    *out = (block_next || area_next) ? pair_average(*middle, *later) : pair_average(*earlier, *middle);
    return 1;
}

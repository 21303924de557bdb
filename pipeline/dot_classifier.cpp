// The temporal dot classifier, the plain form: one pixel against a triple of frames.
#include "pipeline/pipeline.h"
#include "pipeline/stage_support.h"

#include <cstdlib>

namespace {

// Classifies one pixel from three frames as static, repairable or neither, and writes the
// resulting pixel to out. Luma contrasts, block means, area means and pair averages collect as
// bits in one flag word, and some later tests clear a bit set earlier, so the order of the steps
// matters. The static test overrides the flags; failing that, a repair needs the whole of
// bits_for_repair, and otherwise out takes the frame chosen by the sign of current_offset. The
// result is 1 for a static or repaired pixel and 0 for the fallback.
enum : uint32_t {
    bit_vertical_contrast = 0x01,
    bit_horizontal_contrast = 0x02,
    bit_change_in_time = 0x04,
    bit_block_agrees = 0x08,
    bit_area_unchanged = 0x10,
    bit_pairs_agree = 0x20,
    // Not a condition for repair: it lies outside bits_for_repair and only selects which pair
    // average is written.
    bit_take_later_pair = 0x80,
    bits_for_repair = 0x3F,
};

}  // namespace

// The frame pointers address the pixel itself, not the start of a frame. The middle frame is read
// one pixel away on every side, and up to two rows above and below when current_offset is 0, so
// the caller must keep that far from the edges.
int32_t classify_dot_pixel(const classifier_thresholds& t, const FILTER_PROC_INFO* proc_info, const PIXEL_YC* earlier,
                           const PIXEL_YC* middle, const PIXEL_YC* later, PIXEL_YC* out, int32_t current_offset)
{
    const int32_t max_w = proc_info->max_w;
    const int32_t t_contrast = t.contrast;
    const int32_t t_block = t.block;
    const int32_t t_smooth = t.smooth;
    const int32_t t_area_luma = t.area_luma;
    const int32_t t_area_chroma = t.area_chroma;
    const int32_t t_pairs = t.pairs;

    // Luma of the middle frame at offset (r, c).
    auto mid = [&](int32_t r, int32_t c) -> int32_t { return middle[pixel_index(r, c, max_w)].y; };
    const int32_t m = mid(0, 0);
    const int32_t up = mid(-1, 0);
    const int32_t down = mid(1, 0);
    const int32_t left = mid(0, -1);
    const int32_t right = mid(0, 1);

    const PIXEL_YC prev_pair = pair_average(*earlier, *middle);
    const PIXEL_YC next_pair = pair_average(*middle, *later);

    uint32_t flags = 0;
    if (beyond(m, up, t_contrast) || beyond(m, down, t_contrast)) {
        flags |= bit_vertical_contrast;
    }
    if (beyond(m, left, t_contrast) || beyond(m, right, t_contrast)) {
        flags |= bit_horizontal_contrast;
    }
    if (beyond(m, earlier->y, t_contrast) || beyond(m, later->y, t_contrast)) {
        flags |= bit_change_in_time;
    }

    // The four 2 x 2 blocks that contain the pixel.
    const int32_t blocks[4] = {
        (((mid(-1, -1) + left) + up) + m) / 4,
        (((mid(-1, 1) + right) + up) + m) / 4,
        (((mid(1, -1) + down) + left) + m) / 4,
        (((mid(1, 1) + down) + right) + m) / 4,
    };
    for (int32_t block : blocks) {
        if (within(block, prev_pair.y, t_block)) {
            flags |= bit_block_agrees;
        }
    }
    // Runs after the earlier pair's loop without cancelling it: when blocks agree with both pairs,
    // the later pair is taken.
    for (int32_t block : blocks) {
        if (within(block, next_pair.y, t_block)) {
            flags |= bit_block_agrees | bit_take_later_pair;
        }
    }

    // A smooth neighbourhood withdraws the vertical contrast.
    const bool smooth_vertical = within(up, m, t_smooth) && within(down, m, t_smooth);
    const bool smooth_horizontal = within(left, m, t_smooth) && within(right, m, t_smooth);
    const int32_t column_left = (mid(-1, -1) + left) + mid(1, -1);
    const int32_t column_centre = (up + m) + down;
    const int32_t column_right = (mid(-1, 1) + right) + mid(1, 1);
    // The column tests compare sums of three lumas, hence the tripled limit. With t_smooth 5 the
    // limit is 15: sums of 300 and 314 count as smooth, 300 and 315 do not.
    const int32_t column_limit = 3 * t_smooth;
    const bool smooth_columns = std::abs(column_left - column_centre) < column_limit &&
                                std::abs(column_right - column_centre) < column_limit;
    if (smooth_vertical || smooth_horizontal || smooth_columns) {
        flags &= ~uint32_t{bit_vertical_contrast};
    }

    const area_sums area_mid = area_average(middle, max_w);
    const area_sums area_earlier = area_average(earlier, max_w);
    const area_sums area_later = area_average(later, max_w);
    if (within(area_mid.y, area_earlier.y, t_area_luma)) {
        flags |= bit_area_unchanged;
    }
    if (within(area_mid.y, area_later.y, t_area_luma)) {
        flags |= bit_area_unchanged | bit_take_later_pair;
    }
    // A change in chroma withdraws the unchanged area; the choice of the later pair stays.
    if (beyond(area_mid.cb, area_earlier.cb, t_area_chroma) || beyond(area_mid.cb, area_later.cb, t_area_chroma) ||
        beyond(area_mid.cr, area_earlier.cr, t_area_chroma) || beyond(area_mid.cr, area_later.cr, t_area_chroma)) {
        flags &= ~uint32_t{bit_area_unchanged};
    }

    if (within(prev_pair.y, next_pair.y, t_pairs)) {
        flags |= bit_pairs_agree;
    }

    bool is_static = false;
    // Only with offset 0 is middle the frame that the fallback would keep, so only then can the
    // pixel be settled as static.
    if (current_offset == 0) {
        is_static = within_all(*earlier, *middle, t_contrast) || within_all(*later, *middle, t_contrast) ||
                    (within(mid(-2, 0), m, t_contrast) && within(mid(2, 0), m, t_contrast));
    }

    if (is_static) {
        *out = *middle;
        return 1;
    }
    // The mask drops the pair choice before comparing: flags 0xBF repair with next_pair, 0x3F with
    // prev_pair, and 0xBE fails because the vertical contrast is missing.
    if ((flags & bits_for_repair) == bits_for_repair) {
        *out = (flags & bit_take_later_pair) != 0 ? next_pair : prev_pair;
        return 1;
    }
    *out = current_offset < 0 ? *earlier : (current_offset > 0 ? *later : *middle);
    return 0;
}

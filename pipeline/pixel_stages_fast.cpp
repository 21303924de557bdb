// The pixel stages on the fast path: the change mask, the repair pass with its classifier and the
// luma restore pass, with the plain stages' results. Everything here is integer arithmetic, so
// sums may be formed in any order; the speed comes from whole-row loops the compiler can vectorise
// and from a classifier that stops at the first test that rules a repair out.
#include <cstdlib>
#include <cstring>

#include "pipeline/frame_index.h"
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_fast.h"
#include "wavelet/filter_state.h"

namespace {

// One inner row of a clean-up step: rule(value, up, row, down, j) for j = 1 .. w-2, where up, row
// and down point at rows i-1, i and i+1 of the source.
template <typename Rule>
void sweep_inner_rows(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int32_t max_w, Rule rule)
{
    for (int32_t i = 1; i < h - 1; ++i) {
        const uint8_t* __restrict up = src + frame_index(i - 1, 0, max_w);
        const uint8_t* __restrict row = src + frame_index(i, 0, max_w);
        const uint8_t* __restrict down = src + frame_index(i + 1, 0, max_w);
        uint8_t* __restrict out = dst + frame_index(i, 0, max_w);
        for (int32_t j = 1; j < w - 1; ++j) out[j] = rule(up, row, down, j);
    }
}

// Marks are 0 or 1, so the counts fit a byte.
inline uint8_t count_eight(const uint8_t* up, const uint8_t* row, const uint8_t* down, int32_t j)
{
    return static_cast<uint8_t>(up[j - 1] + up[j] + up[j + 1] + row[j - 1] + row[j + 1] + down[j - 1] + down[j] +
                                down[j + 1]);
}

inline uint8_t count_four(const uint8_t* up, const uint8_t* row, const uint8_t* down, int32_t j)
{
    return static_cast<uint8_t>(up[j] + down[j] + row[j - 1] + row[j + 1]);
}

inline uint8_t prune_end(const uint8_t* up, const uint8_t* row, const uint8_t* down, int32_t j)
{
    const uint8_t v = row[j];
    return ((v == 1) & (count_eight(up, row, down, j) == 1)) ? uint8_t{0} : v;
}

inline uint8_t prune_isolated(const uint8_t* up, const uint8_t* row, const uint8_t* down, int32_t j)
{
    const uint8_t v = row[j];
    return ((v == 1) & (count_eight(up, row, down, j) == 0)) ? uint8_t{0} : v;
}

inline uint8_t fill_gap(const uint8_t* up, const uint8_t* row, const uint8_t* down, int32_t j)
{
    const uint8_t v = row[j];
    return ((v == 0) & (count_four(up, row, down, j) >= 3)) ? uint8_t{1} : v;
}

using cell_rule = uint8_t(const uint8_t*, const uint8_t*, const uint8_t*, int32_t);

// A rule as a type of its own, so that the sweep inlines it and vectorises the row.
template <cell_rule* Rule>
constexpr auto rule_of = [](const uint8_t* up, const uint8_t* row, const uint8_t* down, int32_t j) {
    return Rule(up, row, down, j);
};

struct area_sums {
    int32_t y, cb, cr;
};

// Rows -2, 0, +2 and columns -1 .. +1, each component summed and divided by 9 (toward zero).
area_sums area_average(const PIXEL_YC* p, int32_t max_w)
{
    int32_t y = 0, cb = 0, cr = 0;
    for (int32_t r = -2; r <= 2; r += 2) {
        const PIXEL_YC* q = p + frame_index(r, -1, max_w);
        y += int32_t{q[0].y} + q[1].y + q[2].y;
        cb += int32_t{q[0].cb} + q[1].cb + q[2].cb;
        cr += int32_t{q[0].cr} + q[1].cr + q[2].cr;
    }
    return {y / 9, cb / 9, cr / 9};
}

// The row work space: the luma restore's three rows of flags, one byte per row saying whether the
// repair pass marked anything in it, and a row of zero marks standing in for the rows without.
struct stage_rows {
    uint8_t* luma_flags;  // 3 x w
    uint8_t* row_marked;  // h
    uint8_t* zero_marks;  // w
};

size_t stage_row_bytes(int32_t w, int32_t h)
{
    const size_t width = w > 0 ? static_cast<size_t>(w) : 0;
    const size_t height = h > 0 ? static_cast<size_t>(h) : 0;
    return 4 * width + height + 1;
}

stage_rows stage_rows_of(uint8_t* rows, int32_t w, int32_t h)
{
    const size_t width = w > 0 ? static_cast<size_t>(w) : 0;
    const size_t height = h > 0 ? static_cast<size_t>(h) : 0;
    return stage_rows{rows, rows + 3 * width, rows + 3 * width + height};
}

void release_stage_buffers(filter_state& st)
{
    for (void*& b : st.stage_block) {
        std::free(b);
        b = nullptr;
    }
    st.stage_pixels = st.stage_row_bytes = 0;
}

}  // namespace

classifier_thresholds make_classifier_thresholds(const FILTER* filter)
{
    classifier_thresholds t;
    t.contrast = threshold16(filter->track[1], 10);
    t.block = threshold16(filter->track[0], 50);
    t.smooth = threshold16(filter->track[2], 4);
    t.area_luma = threshold16(filter->track[0], 70);
    t.area_chroma = static_cast<int16_t>(filter->track[0] * 20 + 250);
    t.pairs = threshold16(filter->track[0], 20);
    return t;
}

int32_t classify_dot_pixel_fast(const classifier_thresholds& t, int32_t max_w, const PIXEL_YC* earlier,
                                const PIXEL_YC* middle, const PIXEL_YC* later, PIXEL_YC* out, int32_t current_offset)
{
    auto mid = [&](int32_t r, int32_t c) -> int32_t { return middle[frame_index(r, c, max_w)].y; };
    const int32_t m = middle->y;
    // A static place is settled whatever the other tests say.
    if (current_offset == 0 && (within_all(*earlier, *middle, t.contrast) || within_all(*later, *middle, t.contrast) ||
                                (within(mid(-2, 0), m, t.contrast) && within(mid(2, 0), m, t.contrast)))) {
        *out = *middle;
        return 1;
    }
    const PIXEL_YC& current = current_offset < 0 ? *earlier : (current_offset > 0 ? *later : *middle);
    auto not_repaired = [&]() {
        *out = current;
        return 0;
    };

    // A repair needs all six condition bits; the cheap ones first.
    if (!beyond(m, earlier->y, t.contrast) && !beyond(m, later->y, t.contrast)) return not_repaired();
    const int32_t left = mid(0, -1), right = mid(0, 1);
    if (!beyond(m, left, t.contrast) && !beyond(m, right, t.contrast)) return not_repaired();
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
    const bool smooth_columns =
        std::abs(column_left - column_centre) < column_limit && std::abs(column_right - column_centre) < column_limit;
    if (smooth_vertical || smooth_horizontal || smooth_columns) return not_repaired();

    const int32_t blocks[4] = {(up_left + left + up + m) / 4, (up_right + right + up + m) / 4,
                               (down_left + down + left + m) / 4, (down_right + down + right + m) / 4};
    bool block_prev = false, block_next = false;
    for (int32_t b : blocks) {
        block_prev = block_prev || within(b, prev_pair_y, t.block);
        block_next = block_next || within(b, next_pair_y, t.block);
    }
    if (!block_prev && !block_next) return not_repaired();

    const area_sums area_mid = area_average(middle, max_w);
    const area_sums area_earlier = area_average(earlier, max_w);
    const area_sums area_later = area_average(later, max_w);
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

bool take_fast_stage_buffers(filter_state& st, frame_buffer_alloc_fn* alloc, int32_t w, int32_t h, int32_t max_w,
                             fast_stage_buffers& b)
{
    const size_t pixels = static_cast<size_t>(h > 0 ? h : 0) * static_cast<size_t>(max_w > 0 ? max_w : 0);
    const size_t row_bytes = stage_row_bytes(w, h);
    if (st.stage_block[3] == nullptr || st.stage_pixels < pixels || st.stage_row_bytes < row_bytes) {
        release_stage_buffers(st);
        // calloc(0, ...) may answer null; a frame without pixels still gets real (empty) buffers.
        const size_t count = pixels > 0 ? pixels : 1;
        const size_t sizes[4] = {count, count, count, row_bytes};
        for (int k = 0; k < 4; ++k) {
            st.stage_block[k] = (alloc != nullptr ? alloc : std::calloc)(sizes[k], 1);
            if (st.stage_block[k] == nullptr) {
                release_stage_buffers(st);
                return false;
            }
        }
        st.stage_pixels = pixels;
        st.stage_row_bytes = row_bytes;
    }
    b.mask_scratch = static_cast<uint8_t*>(st.stage_block[0]);
    b.change_mask = static_cast<uint8_t*>(st.stage_block[1]);
    b.repair_marks = static_cast<uint8_t*>(st.stage_block[2]);
    b.rows = static_cast<uint8_t*>(st.stage_block[3]);
    return true;
}

void build_change_mask_fast(const FILTER* filter, const FILTER_PROC_INFO* proc_info, uint8_t* mask_scratch,
                            uint8_t* change_mask)
{
    const int32_t w = proc_info->w;
    const int32_t h = proc_info->h;
    const int32_t max_w = proc_info->max_w;
    const int32_t mask_threshold = threshold16(filter->track[2], 4);

    // Every mark is written, so the buffer needs no clearing beforehand.
    for (int32_t i = 0; i < h; ++i) {
        const PIXEL_YC* edit = proc_info->ycp_edit + frame_index(i, 0, max_w);
        const PIXEL_YC* detect = proc_info->ycp_temp + frame_index(i, 0, max_w);
        uint8_t* marks = mask_scratch + frame_index(i, 0, max_w);
        for (int32_t j = 0; j < w; ++j) {
            marks[j] = std::abs(int32_t{edit[j].y} - int32_t{detect[j].y}) > mask_threshold ? 1 : 0;
        }
    }

    // change_mask's border is 0 from the first prune on; mask_scratch keeps its raw border marks.
    for (int32_t i = 0; i < h; ++i) {
        uint8_t* row = change_mask + frame_index(i, 0, max_w);
        if (i == 0 || i == h - 1) {
            std::memset(row, 0, static_cast<size_t>(w));
        } else {
            row[0] = 0;
            row[w - 1] = 0;
        }
    }
    sweep_inner_rows(mask_scratch, change_mask, w, h, max_w, rule_of<prune_end>);
    sweep_inner_rows(change_mask, mask_scratch, w, h, max_w, rule_of<prune_isolated>);
    sweep_inner_rows(mask_scratch, change_mask, w, h, max_w, rule_of<fill_gap>);
    sweep_inner_rows(change_mask, mask_scratch, w, h, max_w, rule_of<prune_end>);
    sweep_inner_rows(mask_scratch, change_mask, w, h, max_w, rule_of<fill_gap>);
}

void repair_pass_fast(const FILTER* filter, const FILTER_PROC_INFO* proc_info, const PIXEL_YC* prev2_frame,
                      const PIXEL_YC* prev_frame, const PIXEL_YC* next_frame, const PIXEL_YC* next2_frame,
                      const uint8_t* change_mask, uint8_t* repair_marks, uint8_t* rows)
{
    const int32_t w = proc_info->w;
    const int32_t h = proc_info->h;
    const int32_t max_w = proc_info->max_w;
    const PIXEL_YC* edit = proc_info->ycp_edit;
    PIXEL_YC* temp = proc_info->ycp_temp;
    const bool scene_change = filter->check[2] == 1;
    const bool show_check = filter->check[3] == 1;
    const classifier_thresholds t = make_classifier_thresholds(filter);
    int32_t shifted_repairs = 0;
    const stage_rows work = stage_rows_of(rows, w, h);
    uint8_t* const row_has_marks = work.row_marked;
    std::memset(row_has_marks, 0, static_cast<size_t>(h > 0 ? h : 0));
    std::memset(work.zero_marks, 0, static_cast<size_t>(w > 0 ? w : 0));

    // Every pixel starts as frame n's: that is what a pixel no try settles ends with, too.
    for (int32_t i = 0; i < h; ++i) {
        std::memcpy(temp + frame_index(i, 0, max_w), edit + frame_index(i, 0, max_w), sizeof(PIXEL_YC) * w);
    }
    for (int32_t i = 2; i < h - 2; ++i) {
        const uint8_t* marks = change_mask + frame_index(i, 0, max_w);
        uint8_t* marks_out = repair_marks + frame_index(i, 0, max_w);
        if (i + 3 < h) {
            const PIXEL_YC* ahead[5] = {prev2_frame, prev_frame, edit, next_frame, next2_frame};
            for (const PIXEL_YC* f : ahead) {
                const char* p = reinterpret_cast<const char*>(f + frame_index(i + 3, 0, max_w));
                for (int32_t b = 0; b < w * 6; b += 64) __builtin_prefetch(p + b);
            }
        }
        for (int32_t j = 0; j < w; ++j) {
            const std::ptrdiff_t at = frame_index(i, j, max_w);
            PIXEL_YC* out = temp + at;
            if (marks[j] == 0) {
                if (show_check) out->cb = out->cr = 0;
                continue;
            }
            if (classify_dot_pixel_fast(t, max_w, prev_frame + at, edit + at, next_frame + at, out, 0) != 0) {
                if (show_check) {
                    out->cb = check_full_chroma;
                    out->cr = 0;
                }
                continue;
            }
            if (scene_change &&
                (classify_dot_pixel_fast(t, max_w, prev2_frame + at, prev_frame + at, edit + at, out, 1) != 0 ||
                 classify_dot_pixel_fast(t, max_w, edit + at, next_frame + at, next2_frame + at, out, -1) != 0)) {
                // A row's marks are cleared when it takes its first one.
                if (row_has_marks[i] == 0) std::memset(marks_out, 0, static_cast<size_t>(w));
                marks_out[j] = 1;
                row_has_marks[i] = 1;
                ++shifted_repairs;
                if (show_check) {
                    out->cb = 0;
                    out->cr = check_full_chroma;
                }
            }
        }
    }
    if (!scene_change) return;

    // Isolated shifted repairs are undone (their marks stay and still count), then all of them
    // when too few remain; column 0 of the inner rows shows frame n's pixel again. Rows without a
    // mark of their own have nothing to undo, and count as zeros in the rings of their neighbours.
    for (int32_t i = 2; i < h - 2; ++i) {
        if (w > 0) temp[frame_index(i, 0, max_w)] = edit[frame_index(i, 0, max_w)];
        if (!row_has_marks[i]) continue;
        const uint8_t* above = row_has_marks[i - 2] != 0 ? repair_marks + frame_index(i - 2, 0, max_w) : work.zero_marks;
        const uint8_t* row = repair_marks + frame_index(i, 0, max_w);
        const uint8_t* below = row_has_marks[i + 2] != 0 ? repair_marks + frame_index(i + 2, 0, max_w) : work.zero_marks;
        for (int32_t j = 1; j < w - 1; ++j) {
            if (row[j] != 1) continue;
            const int32_t ring = int32_t{above[j - 1]} + above[j] + above[j + 1] + row[j - 1] + row[j + 1] +
                                 below[j - 1] + below[j] + below[j + 1];
            if (ring < 3) {
                temp[frame_index(i, j, max_w)] = edit[frame_index(i, j, max_w)];
                --shifted_repairs;
            }
        }
    }
    if (shifted_repairs < filter->track[7] * 192) {
        for (int32_t i = 0; i < h; ++i) {
            if (!row_has_marks[i]) continue;
            const uint8_t* row = repair_marks + frame_index(i, 0, max_w);
            for (int32_t j = 0; j < w; ++j) {
                if (row[j] == 1) temp[frame_index(i, j, max_w)] = edit[frame_index(i, j, max_w)];
            }
        }
    }
}

void luma_restore_pass_fast(const FILTER* filter, const FILTER_PROC_INFO* proc_info, uint8_t* rows)
{
    const int32_t w = proc_info->w;
    const int32_t h = proc_info->h;
    const int32_t max_w = proc_info->max_w;
    const int32_t t_luma_change = threshold16(filter->track[3], 20);
    if (h < 3 || w < 3) return;  // no inner pixel

    // The flags of three rows at a time, each formed before the row above it is restored: a
    // restore changes only its own row, whose flags the rows around it have already taken.
    uint8_t* const ring = stage_rows_of(rows, w, h).luma_flags;
    auto flags_of = [&](int32_t i) { return ring + static_cast<size_t>(i % 3) * static_cast<size_t>(w); };
    auto form_flags = [&](int32_t i) {
        const PIXEL_YC* edit = proc_info->ycp_edit + frame_index(i, 0, max_w);
        const PIXEL_YC* temp = proc_info->ycp_temp + frame_index(i, 0, max_w);
        uint8_t* flags = flags_of(i);
        for (int32_t j = 0; j < w; ++j) {
            flags[j] = std::abs(int32_t{temp[j].y} - int32_t{edit[j].y}) > t_luma_change ? 1 : 0;
        }
    };
    form_flags(0);
    form_flags(1);
    for (int32_t i = 1; i < h - 1; ++i) {
        form_flags(i + 1);
        const uint8_t* up = flags_of(i - 1);
        const uint8_t* row = flags_of(i);
        const uint8_t* down = flags_of(i + 1);
        const PIXEL_YC* edit = proc_info->ycp_edit + frame_index(i, 0, max_w);
        PIXEL_YC* temp = proc_info->ycp_temp + frame_index(i, 0, max_w);
        for (int32_t j = 1; j < w - 1; ++j) {
            if ((up[j] | down[j] | row[j - 1] | row[j + 1]) == 0) temp[j].y = edit[j].y;
        }
    }
}

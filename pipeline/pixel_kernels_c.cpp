// The pixel stages' portable kernels: the twins every vector form gives the bits of.
#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "pipeline/mask_bits.h"
#include "pipeline/pixel_kernels.h"
#include "pipeline/stage_support.h"

namespace {

void luma_change_bits_c(const PIXEL_YC* a, const PIXEL_YC* b, int32_t count, int32_t threshold, uint64_t* bits,
                        uint64_t* moved)
{
    for (int32_t k = 0; k < (count + 63) / 64; ++k) {
        uint64_t word = 0, moved_word = 0;
        const int32_t end = count - 64 * k < 64 ? count - 64 * k : 64;
        for (int32_t j = 0; j < end; ++j) {
            const int32_t d = int32_t{a[64 * k + j].y} - int32_t{b[64 * k + j].y};
            word |= static_cast<uint64_t>(std::abs(d) > threshold) << j;
            moved_word |= static_cast<uint64_t>(d != 0) << j;
        }
        bits[k] = word;
        if (moved != nullptr) moved[k] = moved_word;
    }
}

// The eight neighbours of 64 pixels of row i, each as a word.
struct neighbour_words {
    uint64_t up_left, up, up_right, left, right, down_left, down, down_right;
};

// For every bit: whether at least one, and at least two, of the eight neighbours are marked.
struct neighbour_counts {
    uint64_t one, two;
};

inline neighbour_counts count_eight(const neighbour_words& n)
{
    uint64_t one = 0, two = 0;
    for (uint64_t x : {n.up_left, n.up, n.up_right, n.left, n.right, n.down_left, n.down, n.down_right}) {
        two |= one & x;
        one |= x;
    }
    return {one, two};
}

// A mark with exactly one marked neighbour is the end of a thin run and goes.
inline uint64_t prune_end(const neighbour_words& n, uint64_t v)
{
    const neighbour_counts c = count_eight(n);
    return v & ~(c.one & ~c.two);
}

inline uint64_t prune_isolated(const neighbour_words& n, uint64_t v) { return v & count_eight(n).one; }

// An unmarked pixel with at least three of its four direct neighbours marked is filled.
inline uint64_t fill_gap(const neighbour_words& n, uint64_t v)
{
    return v | (n.up & n.down & (n.left | n.right)) | (n.left & n.right & (n.up | n.down));
}

// One clean-up step over the inner pixels, reading src and writing dst; the other bits of dst keep
// their values. Each row's words slide through registers, so every source word is loaded once.
template <uint64_t Rule(const neighbour_words&, uint64_t)>
void sweep_inner(const uint64_t* src, uint64_t* dst, int32_t w, int32_t h, int32_t from, int32_t to)
{
    if (w < 3) return;  // no inner column
    const int32_t words = mask_words(w);
    const uint64_t inner_first = inner_columns(0, w);
    const uint64_t inner_last = inner_columns(words - 1, w);
    for (int32_t i = std::max(1, from); i < std::min(h - 1, to); ++i) {
        const uint64_t* up = src + pixel_index(i - 1, 0, words);
        const uint64_t* row = src + pixel_index(i, 0, words);
        const uint64_t* down = src + pixel_index(i + 1, 0, words);
        uint64_t* out = dst + pixel_index(i, 0, words);
        uint64_t up_prev = 0, row_prev = 0, down_prev = 0;
        uint64_t up_cur = up[0], row_cur = row[0], down_cur = down[0];
        for (int32_t k = 0; k < words; ++k) {
            const bool last = k + 1 == words;
            const uint64_t up_next = last ? 0 : up[k + 1];
            const uint64_t row_next = last ? 0 : row[k + 1];
            const uint64_t down_next = last ? 0 : down[k + 1];
            const neighbour_words n{(up_cur << 1) | (up_prev >> 63),
                                    up_cur,
                                    (up_cur >> 1) | (up_next << 63),
                                    (row_cur << 1) | (row_prev >> 63),
                                    (row_cur >> 1) | (row_next << 63),
                                    (down_cur << 1) | (down_prev >> 63),
                                    down_cur,
                                    (down_cur >> 1) | (down_next << 63)};
            const uint64_t inner = (k == 0 ? inner_first : ~uint64_t{0}) & (last ? inner_last : ~uint64_t{0});
            out[k] = (Rule(n, row_cur) & inner) | (out[k] & ~inner);
            up_prev = up_cur, row_prev = row_cur, down_prev = down_cur;
            up_cur = up_next, row_cur = row_next, down_cur = down_next;
        }
    }
}

}  // namespace

void clean_step_c(clean_rule rule, const uint64_t* src, uint64_t* dst, int32_t w, int32_t h, int32_t from, int32_t to)
{
    switch (rule) {
        case clean_rule::prune_end: return sweep_inner<prune_end>(src, dst, w, h, from, to);
        case clean_rule::prune_isolated: return sweep_inner<prune_isolated>(src, dst, w, h, from, to);
        case clean_rule::fill_gap: return sweep_inner<fill_gap>(src, dst, w, h, from, to);
    }
}

bool split_row_c(const PIXEL_YC* src, int32_t count, int16_t* y, int16_t* cb, int16_t* cr)
{
    bool narrow = true;
    for (int32_t j = 0; j < count; ++j) {
        y[j] = src[j].y;
        cb[j] = src[j].cb;
        cr[j] = src[j].cr;
        narrow = narrow && in_narrow_range(src[j]);
    }
    return narrow;
}

namespace {

// Rows -2 .. +2 and columns -1 .. +1 of one frame around a pixel, as the classifier reads them
// with a row stride of 3. Rows the caller did not hand in are zero; the classifier never reads them.
struct patch {
    PIXEL_YC px[5][3];
    const PIXEL_YC* centre() const { return &px[2][1]; }
};

patch patch_of(const repair_rows& rows, int32_t f, int32_t j)
{
    patch p{};
    for (int32_t r = 0; r < 5; ++r) {
        const int16_t* const* plane = rows.plane[f][r];
        if (plane[0] == nullptr) continue;
        for (int32_t c = 0; c < 3; ++c) p.px[r][c] = {plane[0][j - 1 + c], plane[1][j - 1 + c], plane[2][j - 1 + c]};
    }
    return p;
}

}  // namespace

void repair_group_c(const classifier_thresholds& t, const repair_rows& rows, int32_t j0, uint32_t candidates,
                    bool shifted_tries, int32_t restore_threshold, PIXEL_YC* out, repair_group_result& result)
{
    result.first = result.shifted = result.moved = result.strong = 0;
    for (int32_t k = 0; k < 8; ++k) {
        if ((candidates >> k & 1u) == 0) continue;
        const int32_t j = j0 + k;
        const patch f1 = patch_of(rows, 1, j), f2 = patch_of(rows, 2, j), f3 = patch_of(rows, 3, j);
        PIXEL_YC settled{};
        if (classify_dot_pixel_fast(t, 3, f1.centre(), f2.centre(), f3.centre(), &settled, 0) != 0) {
            result.first |= 1u << k;
        } else if (shifted_tries) {
            const patch f0 = patch_of(rows, 0, j), f4 = patch_of(rows, 4, j);
            if (classify_dot_pixel_fast(t, 3, f0.centre(), f1.centre(), f2.centre(), &settled, 1) != 0 ||
                classify_dot_pixel_fast(t, 3, f2.centre(), f3.centre(), f4.centre(), &settled, -1) != 0) {
                result.shifted |= 1u << k;
            }
        }
        if (((result.first | result.shifted) >> k & 1u) == 0) continue;
        out[k] = settled;
        const int32_t current = f2.centre()->y;
        if (settled.y != current) result.moved |= 1u << k;
        if (beyond(settled.y, current, restore_threshold)) result.strong |= 1u << k;
    }
}

void repair_pairs_c(const classifier_thresholds& t, const repair_rows& rows, const repair_pair_job* jobs, int32_t count,
                    bool shifted_tries, int32_t restore_threshold, PIXEL_YC* row, repair_group_result* results)
{
    for (int32_t q = 0; q < count; ++q) {
        const int32_t j0 = jobs[q].j0;
        repair_group_result low, high;
        repair_group_c(t, rows, j0, jobs[q].candidates & 0xffu, shifted_tries, restore_threshold, row + j0, low);
        repair_group_c(t, rows, j0 + 8, jobs[q].candidates >> 8 & 0xffu, shifted_tries, restore_threshold, row + j0 + 8,
                       high);
        results[q] = {low.first | high.first << 8, low.shifted | high.shifted << 8, low.moved | high.moved << 8,
                      low.strong | high.strong << 8};
    }
}

const pixel_kernels pixel_kernels_c = {
    .name = "c",
    .luma_change_bits = luma_change_bits_c,
    .clean_step = clean_step_c,
    .split_row = split_row_c,
    .repair_group = repair_group_c,
    .repair_pairs = repair_pairs_c,
    .judges_groups = false,
};

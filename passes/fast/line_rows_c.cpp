// Portable twins of the dot reductions' pixel loops (line_rows.h).
#include <cstdlib>

#include "passes/fast/d4_lanes.h"
#include "passes/fast/line_rows.h"
#include "passes/pass_support.h"

namespace {

// The comparison is strict: a difference equal to the threshold does not count, so 100 and 90
// differ by more than 9 but not by more than 10.
bool differs_more(int32_t a, int32_t b, int32_t threshold) { return std::abs(a - b) > threshold; }

// Column l of row r lands at dst[r * lanes + l], the layout in which write_back_columns_c reads
// its rebuilt samples.
void load_lumas_c(const PIXEL_YC* src, int32_t max_w, int32_t rows, int32_t lanes, float* dst)
{
    for (int32_t r = 0; r < rows; ++r) {
        const PIXEL_YC* const from = src + pixel_index(r, 0, max_w);
        for (int32_t l = 0; l < lanes; ++l) dst[r * lanes + l] = static_cast<float>(from[l].y);
    }
}

// Most candidates lie within the change threshold of the luma, so that test goes first and the
// other frames are rarely read.
void write_back_pixel(const column_frames& f, int32_t r, int32_t c, float rebuilt)
{
    const std::ptrdiff_t at = pixel_index(r, c, f.max_w);
    const int32_t y = f.edit[at].y;
    const int16_t candidate = vertical_candidate(rebuilt);
    if (!differs_more(y, candidate, f.change_threshold)) return;
    if (!differs_more(y, luma_at(f.prev, f.prev_lumas, at), f.change_threshold) ||
        !differs_more(y, luma_at(f.next, f.next_lumas, at), f.change_threshold)) {
        return;
    }
    // The frame's edge columns use their one inner neighbour for both sides: column 0 takes column
    // 1 twice, and with w = 720 column 719 takes 718 twice.
    const int32_t left = c == 0 ? 1 : c - 1;
    const int32_t right = c == f.w - 1 ? f.w - 2 : c + 1;
    // Read from the frame being edited, so the left luma may already be a rewritten one while the
    // right is still as it was; the result depends on the left-to-right order.
    const int32_t left_y = f.edit[pixel_index(r, left, f.max_w)].y;
    const int32_t right_y = f.edit[pixel_index(r, right, f.max_w)].y;
    if (differs_more(y, left_y, f.neighbour_threshold) || differs_more(y, right_y, f.neighbour_threshold)) {
        f.edit[at].y = candidate;
    }
}

void write_back_columns_c(const column_frames& f, int32_t c0, int32_t lanes, const float* /*lumas*/,
                          const float* rebuilt)
{
    for (int32_t r = 0; r < f.rows; ++r) {
        for (int32_t l = 0; l < lanes; ++l) write_back_pixel(f, r, c0 + l, rebuilt[r * lanes + l]);
    }
}

// The sample is truncated here without the 0.5 that vertical_candidate adds: a rebuilt 99.7 is
// stored as 99, where the column pass would give 100.
void write_back_row_c(const row_frames& f, const float* line)
{
    for (int32_t j = 0; j < f.w; ++j) {
        const int32_t y = f.row[j].y;
        if (differs_more(y, luma_at(f.prev, f.prev_lumas, j), f.temporal_threshold) &&
            differs_more(y, luma_at(f.next, f.next_lumas, j), f.temporal_threshold) &&
            (differs_more(y, f.above[j].y, f.neighbour_threshold) ||
             differs_more(y, f.below[j].y, f.neighbour_threshold))) {
            f.row[j].y = truncate_to_luma(line[j]);
        }
    }
}

bool changes(const column_frames& f, std::ptrdiff_t at)
{
    const int32_t y = f.edit[at].y;
    return differs_more(y, luma_at(f.prev, f.prev_lumas, at), f.change_threshold) &&
           differs_more(y, luma_at(f.next, f.next_lumas, at), f.change_threshold);
}

// Bit j of changing stands for pixel j, but the returned bits count sixteens of line, pad
// included. With pad = 8, pixel 70 sets bit 6 of changing[1] and block bit (8 + 70) / 16 = 4. The
// shift needs pad + w to be at most 1024.
uint64_t load_changing_row_c(const row_frames& f, int32_t pad, float* line, uint64_t* changing)
{
    // The bits are only ORed in below, so old words must be cleared first; w = 70 takes two words.
    for (int32_t k = 0; k < (f.w + 63) / 64; ++k) changing[k] = 0;
    uint64_t blocks = 0;
    for (int32_t j = 0; j < f.w; ++j) {
        const int32_t y = f.row[j].y;
        line[pad + j] = static_cast<float>(y);
        if (differs_more(y, luma_at(f.prev, f.prev_lumas, j), f.temporal_threshold) &&
            differs_more(y, luma_at(f.next, f.next_lumas, j), f.temporal_threshold)) {
            changing[j / 64] |= uint64_t{1} << (j % 64);
            blocks |= uint64_t{1} << ((pad + j) / 16);
        }
    }
    return blocks;
}

// The temporal tests are not repeated: changing must come from the same row and thresholds, with
// no bit set at or past w.
void write_back_row_changing_c(const row_frames& f, const float* line, const uint64_t* changing)
{
    for (int32_t k = 0; k < (f.w + 63) / 64; ++k) {
        // Each step drops the lowest set bit, so 0b1010 visits pixels 1 and 3.
        for (uint64_t bits = changing[k]; bits != 0; bits &= bits - 1) {
            const int32_t j = 64 * k + __builtin_ctzll(bits);
            const int32_t y = f.row[j].y;
            if (differs_more(y, f.above[j].y, f.neighbour_threshold) ||
                differs_more(y, f.below[j].y, f.neighbour_threshold)) {
                f.row[j].y = truncate_to_luma(line[j]);
            }
        }
    }
}

// Bits are added to blocks and never cleared, so calls for several rows can accumulate in the same
// words. All groups * lanes columns are read, whatever f.w says.
void changing_groups_c(const column_frames& f, int32_t r, int32_t lanes, int32_t groups, uint64_t row_bit,
                       uint64_t* blocks)
{
    for (int32_t g = 0; g < groups; ++g) {
        for (int32_t l = 0; l < lanes; ++l) {
            if (changes(f, pixel_index(r, g * lanes + l, f.max_w))) {
                blocks[g] |= row_bit;
                break;
            }
        }
    }
}

}  // namespace

// The AVX2 functions hand uncovered shapes and row ends to this table, so a changed result here
// must be matched there.
const line_rows_kernels line_rows_kernels_c = {
    .name = "c",
    .load_lumas = load_lumas_c,
    .write_back_columns = write_back_columns_c,
    .write_back_row = write_back_row_c,
    .load_changing_row = load_changing_row_c,
    .write_back_row_changing = write_back_row_changing_c,
    .changing_groups = changing_groups_c,
};

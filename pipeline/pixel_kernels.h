// Kernels of the fast pixel stages: a portable scalar twin of each and, on x86, SSE2 and AVX2
// forms that run only where the processor module chose their set. Every form gives its twin's
// results exactly.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"
#include "host/host_records.h"
#include "pipeline/pipeline_fast.h"

// Bit j of bits (bit j % 64 of word j / 64) is set when abs(a[j].y - b[j].y), formed in 32 bits, is
// greater than threshold, for j from 0 to count - 1; the bits from count to the end of the last
// word are 0. Writes (count + 63) / 64 words. Where moved is not null it gets the bits of the
// pixels whose y differ at all, in the same form.
using luma_change_bits_fn = void(const PIXEL_YC* a, const PIXEL_YC* b, int32_t count, int32_t threshold, uint64_t* bits,
                                 uint64_t* moved);

// The change mask's clean-up rules: a mark with exactly one marked neighbour of its eight goes
// (prune_end), a mark with none goes (prune_isolated), an unmarked pixel with at least three of its
// four direct neighbours marked is filled (fill_gap).
enum class clean_rule { prune_end, prune_isolated, fill_gap };

// One clean-up step over the inner pixels of rows from .. to - 1 of a w x h mask of bit rows
// (mask_words(w) words to a row): every such inner pixel of dst gets the rule's value for it in src;
// the other bits of dst keep theirs. Row r reads rows r - 1 .. r + 1 of src only. src and dst are
// distinct.
using clean_step_fn = void(clean_rule rule, const uint64_t* src, uint64_t* dst, int32_t w, int32_t h, int32_t from,
                           int32_t to);

// The narrow range of pixel values: lumas from narrow_luma_low to narrow_luma_high, cb and cr from
// -narrow_chroma to narrow_chroma. Within it the sums and differences the repair pass's tries form
// of a triple's pixels all fit in 16 bits (nine lumas, offset by 9 * 512, as an unsigned value).
constexpr int32_t narrow_luma_low = -512;
constexpr int32_t narrow_luma_high = 6769;
constexpr int32_t narrow_chroma = 3640;
inline bool in_narrow_range(const PIXEL_YC& p)
{
    auto chroma_narrow = [](int32_t c) { return c >= -narrow_chroma && c <= narrow_chroma; };
    return p.y >= narrow_luma_low && p.y <= narrow_luma_high && chroma_narrow(p.cb) && chroma_narrow(p.cr);
}
// Splits count pixels into their three components; true when every one of them is in the narrow
// range (so for count 0).
using split_row_fn = bool(const PIXEL_YC* src, int32_t count, int16_t* y, int16_t* cb, int16_t* cr);

// The rows a group of pixels of row i reads, component by component: plane[f][2 + r][k] is
// component k (y, cb, cr) of row i + r of frame f, with frames n-2, n-1, n, n+1, n+2 as f = 0 .. 4;
// element j is the pixel of column j. Rows i - 1 and i + 1 of frames 0 and 4 are never read.
struct repair_rows {
    const int16_t* plane[5][5][3];
};

// What the repair pass's tries made of a group.
struct repair_group_result {
    uint32_t first;    // bit k: pixel j0 + k settled by the first try
    uint32_t shifted;  // bit k: settled by the second or the third try
    uint32_t moved;    // bit k: settled with a luma other than frame n's
    uint32_t strong;   // bit k: settled with a luma more than the restore threshold from frame n's
};

// The repair pass's tries on the eight pixels j0 .. j0 + 7 of row i: the triple around n, then,
// when shifted_tries is set, the triples shifted into the past and into the future, exactly as
// classify_dot_pixel decides them. Only the pixels whose bit is set in candidates (bit k for
// j0 + k) are reported, and their outputs are written into out[k], the row being built (out holds
// eight pixels; the others are left as they are). Every row handed in holds the columns
// j0 - 1 .. j0 + 8, so j0 >= 1.
using repair_group_fn = void(const classifier_thresholds& t, const repair_rows& rows, int32_t j0, uint32_t candidates,
                             bool shifted_tries, int32_t restore_threshold, PIXEL_YC* out, repair_group_result& result);

// Sixteen pixels j0 .. j0 + 15 of the row and which of them are candidates (bit k for j0 + k).
struct repair_pair_job {
    int32_t j0;
    uint32_t candidates;
};
// repair_group_fn on each job's sixteen pixels, into row[j0 .. j0 + 15] and results[q] for job q
// (bit k for j0 + k), where every row handed in holds the columns j0 - 1 .. j0 + 16 in the narrow
// range: the tries are then judged sixteen pixels at a time in 16 bits.
using repair_pairs_fn = void(const classifier_thresholds& t, const repair_rows& rows, const repair_pair_job* jobs,
                             int32_t count, bool shifted_tries, int32_t restore_threshold, PIXEL_YC* row,
                             repair_group_result* results);

struct pixel_kernels {
    const char* name;
    luma_change_bits_fn* luma_change_bits;
    clean_step_fn* clean_step;
    split_row_fn* split_row;
    repair_group_fn* repair_group;
    repair_pairs_fn* repair_pairs;  // beside repair_group
    // Whether the repair pass hands its candidates to repair_group and repair_pairs (true where
    // that is faster than judging them one at a time with classify_dot_pixel_fast, as with the
    // portable forms). Either way gives the same picture.
    bool judges_groups;
};

// The portable twins (pixel_kernels_c.cpp), the table every set starts from.
extern const pixel_kernels pixel_kernels_c;
clean_step_fn clean_step_c;
split_row_fn split_row_c;
repair_group_fn repair_group_c;  // each pixel judged by classify_dot_pixel_fast
repair_pairs_fn repair_pairs_c;  // repair_group_c on each half of each job

// The override blocks: SSE2 has the luma change bits (pixel_kernels_sse2.cpp), AVX2 everything,
// eight pixels at once (pixel_kernels_avx2.cpp); x86 builds only.
void pixel_kernels_init_sse2(pixel_kernels& k);
void pixel_kernels_init_avx2(pixel_kernels& k);

// The kind's init: the twins, then each set's block up to `set`; and the table of a set, made once.
void pixel_kernels_init(pixel_kernels& k, cpu_set set);
inline const pixel_kernels& pixel_kernels_for(cpu_set set)
{
    return kernel_table_for<pixel_kernels, pixel_kernels_init>(set);
}

#if defined(QUILLFEN_X86_KERNELS)
// The roundings the pair kernel forms in 16 bits, lane by lane over count values (a multiple of
// 16), for checking them against their 32-bit forms: s / 2 and s / 4 rounded toward zero, and a
// ninth of an area sum rounded toward zero, of nine lumas (handed in offset by 9 * 512, as an
// unsigned value) and of nine chromas. AVX2 only; not a member of the table.
void narrow_roundings_avx2(const int16_t* s, int32_t count, int16_t* half, int16_t* quarter, int16_t* luma_ninth,
                           int16_t* chroma_ninth);
#endif

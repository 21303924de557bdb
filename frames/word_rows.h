// Row kernels of the conversions of samples of 9 to 16 bits (two little-endian bytes each, any
// alignment): the portable twins for every build and, on x86, AVX2 forms that give the same bits
// sixteen pixels a step, in that set's file. Samples above the depth's largest value count as the
// largest.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"
#include "host/pixel.h"

// One host row of a layout whose chroma blocks are two pixels wide (4:2:0, 4:2:2): pixel c gets the
// luma of sample ys[c] and the chroma of cbs[c / 2], crs[c / 2]. Writes row[0, w) and nothing else.
using word_pair_row_to_host_fn = void(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int w, int bits,
                                      PIXEL_YC* row);
// One host row of 4:4:4 (pixel c from ys[c], cbs[c], crs[c]) or, where cbs is null, of mono
// (chroma 0). Writes row[0, w) and nothing else.
using word_full_row_to_host_fn = void(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int w, int bits,
                                      PIXEL_YC* row);
// The host lumas of samples ys[0, w) to out[0, w): a row of a plane of lumas alone.
using word_lumas_to_host_fn = void(const uint8_t* ys, int w, int bits, int16_t* out);
// The luma samples of a row of the filter's result: ys[c] is ys_in[c] where result[c].y equals
// input[c].y, else the sample of result[c].y. Writes ys[0, w) (2 w bytes) and nothing else.
using word_luma_row_from_host_fn = void(const PIXEL_YC* result, const PIXEL_YC* input, const uint8_t* ys_in, int w,
                                        int bits, uint8_t* ys);

// The chroma samples of `blocks` whole blocks two pixels wide of two rows of the filter's result
// (4:2:0; for 4:2:2 both rows are the one row): cb[j] is cb_in[j] where the cb of none of the
// block's pixels (2 j and 2 j + 1 of both rows) differs from input's, else the rounded mean of their
// four samples; cr the same. Writes cb[0, blocks) and cr[0, blocks) (2 bytes each) and nothing else.
struct pixel_rows {
    const PIXEL_YC* row0;
    const PIXEL_YC* row1;
};
using word_pair_blocks_from_host_fn = void(pixel_rows result, pixel_rows input, const uint8_t* cb_in,
                                           const uint8_t* cr_in, int blocks, int bits, uint8_t* cb, uint8_t* cr);

struct word_rows_kernels {
    const char* name;
    word_pair_row_to_host_fn* pair_row_to_host;
    word_full_row_to_host_fn* full_row_to_host;
    word_lumas_to_host_fn* lumas_to_host;
    word_luma_row_from_host_fn* luma_row_from_host;
    word_pair_blocks_from_host_fn* pair_blocks_from_host;
};

void word_pair_row_to_host_c(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int w, int bits, PIXEL_YC* row);
void word_full_row_to_host_c(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int w, int bits, PIXEL_YC* row);
void word_lumas_to_host_c(const uint8_t* ys, int w, int bits, int16_t* out);
void word_luma_row_from_host_c(const PIXEL_YC* result, const PIXEL_YC* input, const uint8_t* ys_in, int w, int bits,
                               uint8_t* ys);
void word_pair_blocks_from_host_c(pixel_rows result, pixel_rows input, const uint8_t* cb_in, const uint8_t* cr_in,
                                  int blocks, int bits, uint8_t* cb, uint8_t* cr);
extern const word_rows_kernels word_rows_kernels_c;

// The override block of the avx2 set (word_rows_avx2.cpp, x86 builds only); SSE2 has no forms of
// its own here.
void word_rows_kernels_init_avx2(word_rows_kernels& k);

// The kind's init: the twins, then each set's block up to `set`; and the table of a set, made once.
void word_rows_kernels_init(word_rows_kernels& k, cpu_set set);
inline const word_rows_kernels& word_rows_kernels_for(cpu_set set)
{
    return kernel_table_for<word_rows_kernels, word_rows_kernels_init>(set);
}

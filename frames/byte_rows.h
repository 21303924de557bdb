// Row kernels of the 8-bit frame conversions: the portable twins for every build and, on x86, SSE2
// and AVX2 forms that give the same bits eight and sixteen pixels a step, each set's in its own
// file, built with its own flags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/cpu.h"
#include "host/pixel.h"

// The conversions as tables: every 8-bit value to the host's, and every host chroma value (indexed
// by its 16 bits) back to 8 bits. Built once; a lookup gives exactly what the formula gives.
struct conversion_tables {
    int16_t luma_in[256];
    int16_t chroma_in[256];
    uint8_t chroma_out[65536];
};
const conversion_tables& conversion_table();

inline size_t table_index(int16_t v) { return static_cast<uint16_t>(v); }

// One host row of a layout whose chroma blocks are two pixels wide (4:2:0, 4:2:2): pixel c gets
// the luma ys[c] and the chroma cbs[c / 2], crs[c / 2]. Writes row[0, w) and nothing else.
using pair_row_to_host_fn = void(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int w, PIXEL_YC* row);
// The chroma of `blocks` whole 2 x 2 blocks of 4:2:0 from two host rows: each the rounded mean of
// its four 8-bit values, to cb[0, blocks) and cr[0, blocks). row1 may be row0: a block row of one
// pixel row then gets the rounded mean of each block's two values.
using pair_blocks_from_host_fn = void(const PIXEL_YC* row0, const PIXEL_YC* row1, int blocks, uint8_t* cb, uint8_t* cr);
// The 8-bit lumas of host row[0, w) to ys[0, w).
using luma_row_from_host_fn = void(const PIXEL_YC* row, int w, uint8_t* ys);
// The host lumas of 8-bit values ys[0, w) to out[0, w): a row of a plane of lumas alone.
using lumas_to_host_fn = void(const uint8_t* ys, int w, int16_t* out);
// One host row of 4:4:4: pixel c gets ys[c], cbs[c], crs[c]. Writes row[0, w) and nothing else.
using row_444_to_host_fn = void(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int w, PIXEL_YC* row);
// One host row of mono: pixel c gets the luma ys[c] and chroma 0. Writes row[0, w) and nothing else.
using mono_row_to_host_fn = void(const uint8_t* ys, int w, PIXEL_YC* row);
// The 8-bit chroma of every pixel of host row[0, w) (4:4:4) to cb[0, w) and cr[0, w).
using chroma_444_from_host_fn = void(const PIXEL_YC* row, int w, uint8_t* cb, uint8_t* cr);

struct byte_rows_kernels {
    const char* name;
    pair_row_to_host_fn* pair_row_to_host;
    pair_blocks_from_host_fn* pair_blocks_from_host;
    luma_row_from_host_fn* luma_row_from_host;
    lumas_to_host_fn* lumas_to_host;
    row_444_to_host_fn* row_444_to_host;
    mono_row_to_host_fn* mono_row_to_host;
    chroma_444_from_host_fn* chroma_444_from_host;
};

// The portable twins: the contracts above are theirs, and every vector kernel gives their bits.
void pair_row_to_host_c(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int w, PIXEL_YC* row);
void pair_blocks_from_host_c(const PIXEL_YC* row0, const PIXEL_YC* row1, int blocks, uint8_t* cb, uint8_t* cr);
void luma_row_from_host_c(const PIXEL_YC* row, int w, uint8_t* ys);
void lumas_to_host_c(const uint8_t* ys, int w, int16_t* out);
void row_444_to_host_c(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int w, PIXEL_YC* row);
void mono_row_to_host_c(const uint8_t* ys, int w, PIXEL_YC* row);
void chroma_444_from_host_c(const PIXEL_YC* row, int w, uint8_t* cb, uint8_t* cr);
extern const byte_rows_kernels byte_rows_kernels_c;

// The override blocks (x86 builds only): SSE2 has the two pair rows (byte_rows_sse2.cpp), AVX2
// every member (byte_rows_avx2.cpp).
void byte_rows_kernels_init_sse2(byte_rows_kernels& k);
void byte_rows_kernels_init_avx2(byte_rows_kernels& k);
// The SSE2 pair rows, which the AVX2 ones finish their rows with.
pair_row_to_host_fn pair_row_to_host_sse2;
pair_blocks_from_host_fn pair_blocks_from_host_sse2;

// The kind's init: the twins, then each set's block up to `set`; and the table of a set, made once.
void byte_rows_kernels_init(byte_rows_kernels& k, cpu_set set);
inline const byte_rows_kernels& byte_rows_kernels_for(cpu_set set)
{
    return kernel_table_for<byte_rows_kernels, byte_rows_kernels_init>(set);
}

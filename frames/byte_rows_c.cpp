// The portable row kernels of the 8-bit conversions; their contracts are in frames/byte_rows.h.
#include "frames/byte_rows.h"

#include "frames/sample_formulas.h"

// Converts rows between planar 8-bit samples and PIXEL_YC pixels, one pixel or chroma block at a
// time. Most kernels look values up in the tables that conversion_table() builds from the sample
// formulas on first use; the two luma-only kernels compute the formula directly. The SSE2 pair
// kernels hand the end of their rows to the ones here, so both must give identical values.
const conversion_tables& conversion_table()
{
    static const conversion_tables* const t = [] {
        static conversion_tables built;
        for (int v = 0; v < 256; ++v) {
            built.luma_in[v] = luma_to_host(v);
            built.chroma_in[v] = chroma_to_host(v);
        }
        // Entry i belongs to the int16_t with the same bits (65535 holds the result for -1), so
        // every host value has an entry.
        for (int i = 0; i < 65536; ++i)
            built.chroma_out[i] = chroma_from_host(static_cast<int16_t>(static_cast<uint16_t>(i)));
        return &built;
    }();
    return *t;
}

void pair_row_to_host_c(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int w, PIXEL_YC* row)
{
    const conversion_tables& t = conversion_table();
    for (int c = 0; c < w; ++c) {
        row[c].y = t.luma_in[ys[c]];
        // Two pixels share a chroma sample: w = 5 reads samples 0 0 1 1 2, so an odd w needs (w +
        // 1) / 2 of them.
        row[c].cb = t.chroma_in[cbs[c >> 1]];
        row[c].cr = t.chroma_in[crs[c >> 1]];
    }
}

void pair_blocks_from_host_c(const PIXEL_YC* row0, const PIXEL_YC* row1, int blocks, uint8_t* cb, uint8_t* cr)
{
    const uint8_t* t = conversion_table().chroma_out;
    for (int b = 0; b < blocks; ++b) {
        const PIXEL_YC* p = row0 + 2 * b;
        const PIXEL_YC* q = row1 + 2 * b;
        // Each pixel is converted before averaging. The sum is at most 1020, so the rounded mean
        // fits a byte: 100 + 101 + 101 + 101 = 403 gives 405 >> 2 = 101.
        const int sum_cb = t[table_index(p[0].cb)] + t[table_index(p[1].cb)] + t[table_index(q[0].cb)] +
                           t[table_index(q[1].cb)];
        const int sum_cr = t[table_index(p[0].cr)] + t[table_index(p[1].cr)] + t[table_index(q[0].cr)] +
                           t[table_index(q[1].cr)];
        cb[b] = static_cast<uint8_t>((sum_cb + 2) >> 2);
        cr[b] = static_cast<uint8_t>((sum_cr + 2) >> 2);
    }
}

// Written for the vectoriser, as the next one: the luma by its formula, not the table.
void lumas_to_host_c(const uint8_t* __restrict ys, int w, int16_t* __restrict out)
{
    for (int c = 0; c < w; ++c) out[c] = luma_to_host(ys[c]);
}

void luma_row_from_host_c(const PIXEL_YC* __restrict row, int w, uint8_t* __restrict ys)
{
    for (int c = 0; c < w; ++c) ys[c] = luma_from_host(row[c].y);
}

void row_444_to_host_c(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int w, PIXEL_YC* row)
{
    const conversion_tables& t = conversion_table();
    for (int c = 0; c < w; ++c) row[c] = PIXEL_YC{t.luma_in[ys[c]], t.chroma_in[cbs[c]], t.chroma_in[crs[c]]};
}

void mono_row_to_host_c(const uint8_t* ys, int w, PIXEL_YC* row)
{
    const conversion_tables& t = conversion_table();
    // Chroma 0 is neutral, the host value of sample 128.
    for (int c = 0; c < w; ++c) row[c] = PIXEL_YC{t.luma_in[ys[c]], 0, 0};
}

void chroma_444_from_host_c(const PIXEL_YC* row, int w, uint8_t* cb, uint8_t* cr)
{
    const uint8_t* t = conversion_table().chroma_out;
    for (int c = 0; c < w; ++c) {
        cb[c] = t[table_index(row[c].cb)];
        cr[c] = t[table_index(row[c].cr)];
    }
}

// byte_rows_kernels_init_sse2 replaces only the name and the two pair kernels in the table it is
// given.
const byte_rows_kernels byte_rows_kernels_c = {
    .name = "c",
    .pair_row_to_host = pair_row_to_host_c,
    .pair_blocks_from_host = pair_blocks_from_host_c,
    .luma_row_from_host = luma_row_from_host_c,
    .lumas_to_host = lumas_to_host_c,
    .row_444_to_host = row_444_to_host_c,
    .mono_row_to_host = mono_row_to_host_c,
    .chroma_444_from_host = chroma_444_from_host_c,
};

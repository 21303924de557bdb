// The SSE2 row kernels of the 8-bit conversions, eight pixels a step; only this file is built
// for SSE2 (the baseline of every x86 build). The contracts are in frames/byte_rows.h, the portable
// twins in frames/byte_rows_c.cpp.
#include "frames/byte_rows.h"

#include <emmintrin.h>

#include <cstring>

// The loops over a step's vectors are unrolled by pragma: as loops, the compiler keeps those
// vectors on the stack.

namespace {

// The 8-bit value of every host value in v, less 16: clamped first to -2350 .. 2331, beyond which
// the result is 0 or 255 anyway, (7 c + 14402) >> 7 fits 16 bits and needs no clamp after.
inline __m128i chroma_less_16(__m128i v)
{
    const __m128i low = _mm_set1_epi16(-2350);
    const __m128i high = _mm_set1_epi16(2331);
    const __m128i c = _mm_min_epi16(_mm_max_epi16(v, low), high);
    return _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(c, _mm_set1_epi16(7)), _mm_set1_epi16(14402)), 7);
}

}  // namespace

// Four blocks a step. All 24 values of a row's eight pixels are converted as chroma (the lumas
// among them are dropped); the two rows are added, then each value to the one three lanes on
// (the same component of the block's other pixel), and the means picked from their lanes.
void pair_blocks_from_host_sse2(const PIXEL_YC* row0, const PIXEL_YC* row1, int blocks, uint8_t* cb, uint8_t* cr)
{
    const __m128i round = _mm_set1_epi16(4 * 16 + 2);  // the four values' 16s, and half of 4
    int b = 0;
    for (; b + 4 <= blocks; b += 4) {
        const __m128i* p = reinterpret_cast<const __m128i*>(row0 + 2 * b);
        const __m128i* q = reinterpret_cast<const __m128i*>(row1 + 2 * b);
        __m128i s[3];
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k)
            s[k] = _mm_add_epi16(chroma_less_16(_mm_loadu_si128(p + k)), chroma_less_16(_mm_loadu_si128(q + k)));
        __m128i m[3];
        m[0] = _mm_add_epi16(s[0], _mm_or_si128(_mm_srli_si128(s[0], 6), _mm_slli_si128(s[1], 10)));
        m[1] = _mm_add_epi16(s[1], _mm_or_si128(_mm_srli_si128(s[1], 6), _mm_slli_si128(s[2], 10)));
        m[2] = _mm_add_epi16(s[2], _mm_srli_si128(s[2], 6));
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) m[k] = _mm_srai_epi16(_mm_add_epi16(m[k], round), 2);
        // Block j's cb sits at lane 6 j + 1 of the 24, its cr at 6 j + 2.
        cb[b] = static_cast<uint8_t>(_mm_extract_epi16(m[0], 1));
        cr[b] = static_cast<uint8_t>(_mm_extract_epi16(m[0], 2));
        cb[b + 1] = static_cast<uint8_t>(_mm_extract_epi16(m[0], 7));
        cr[b + 1] = static_cast<uint8_t>(_mm_extract_epi16(m[1], 0));
        cb[b + 2] = static_cast<uint8_t>(_mm_extract_epi16(m[1], 5));
        cr[b + 2] = static_cast<uint8_t>(_mm_extract_epi16(m[1], 6));
        cb[b + 3] = static_cast<uint8_t>(_mm_extract_epi16(m[2], 3));
        cr[b + 3] = static_cast<uint8_t>(_mm_extract_epi16(m[2], 4));
    }
    pair_blocks_from_host_c(row0 + 2 * b, row1 + 2 * b, blocks - b, cb + b, cr + b);
}

// Eight pixels (four chroma blocks) a step while a pixel follows them. Each pixel is stored as
// eight bytes: its six and two zero bytes over the next pixel's luma, which the next store writes
// again, so the pixel after the step must still be written; the last pixels take the portable row.
void pair_row_to_host_sse2(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int w, PIXEL_YC* row)
{
    const __m128i zero = _mm_setzero_si128();
    // ((v * 1197) >> 6) - 299 for v in 0..255 is the high half of (v << 8) * 4788, less 299.
    const __m128i luma_mul = _mm_set1_epi16(4788);
    const __m128i luma_sub = _mm_set1_epi16(299);
    // ((v - 128) * 4681 + 164) >> 8, the product in 32 bits from its two halves.
    const __m128i chroma_mul = _mm_set1_epi16(4681);
    const __m128i chroma_sub = _mm_set1_epi16(128);
    const __m128i chroma_add = _mm_set1_epi32(164);
    int c = 0;
    for (; c + 8 < w; c += 8) {
        const __m128i y8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ys + c));
        const __m128i y16 = _mm_unpacklo_epi8(y8, zero);
        const __m128i luma = _mm_sub_epi16(_mm_mulhi_epu16(_mm_slli_epi16(y16, 8), luma_mul), luma_sub);

        int32_t cb4;
        int32_t cr4;
        std::memcpy(&cb4, cbs + c / 2, 4);
        std::memcpy(&cr4, crs + c / 2, 4);
        const __m128i cc8 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(cb4), _mm_cvtsi32_si128(cr4));
        const __m128i u = _mm_sub_epi16(_mm_unpacklo_epi8(cc8, zero), chroma_sub);  // cb0..3, cr0..3
        const __m128i lo = _mm_mullo_epi16(u, chroma_mul);
        const __m128i hi = _mm_mulhi_epi16(u, chroma_mul);
        const __m128i p_cb = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), chroma_add), 8);
        const __m128i p_cr = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), chroma_add), 8);
        const __m128i chroma = _mm_packs_epi32(p_cb, p_cr);  // exact: |values| <= 2340

        const __m128i cb_pairs = _mm_unpacklo_epi16(chroma, chroma);  // cb0 cb0 cb1 cb1 ...
        const __m128i cr_pairs = _mm_unpackhi_epi16(chroma, chroma);
        const __m128i e_lo = _mm_unpacklo_epi16(luma, cb_pairs);  // y0 cb0 y1 cb0 y2 cb1 y3 cb1
        const __m128i e_hi = _mm_unpackhi_epi16(luma, cb_pairs);
        const __m128i f_lo = _mm_unpacklo_epi16(cr_pairs, zero);  // cr0 0 cr0 0 cr1 0 cr1 0
        const __m128i f_hi = _mm_unpackhi_epi16(cr_pairs, zero);
        // Two pixels each, y cb cr 0.
        const __m128i q[4] = {_mm_unpacklo_epi32(e_lo, f_lo), _mm_unpackhi_epi32(e_lo, f_lo),
                              _mm_unpacklo_epi32(e_hi, f_hi), _mm_unpackhi_epi32(e_hi, f_hi)};
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + c + 2 * k), q[k]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + c + 2 * k + 1), _mm_srli_si128(q[k], 8));
        }
    }
    pair_row_to_host_c(ys + c, cbs + c / 2, crs + c / 2, w - c, row + c);
}

void byte_rows_kernels_init_sse2(byte_rows_kernels& k)
{
    k.name = "sse2";
    k.pair_row_to_host = pair_row_to_host_sse2;
    k.pair_blocks_from_host = pair_blocks_from_host_sse2;
}

#include "cli/frame_rows.h"

#include <cstring>

#include "cli/video_format.h"

#if defined(QUILLFEN_HAVE_SSE2_ROWS)
#include <emmintrin.h>
#endif

const conversion_tables& conversion_table()
{
    static const conversion_tables* const t = [] {
        static conversion_tables built;
        for (int v = 0; v < 256; ++v) {
            built.luma_in[v] = luma_to_host(v);
            built.chroma_in[v] = chroma_to_host(v);
        }
        for (int i = 0; i < 65536; ++i) built.chroma_out[i] = chroma_from_host(static_cast<int16_t>(static_cast<uint16_t>(i)));
        return &built;
    }();
    return *t;
}

void pair_row_to_host_c(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int w, PIXEL_YC* row)
{
    const conversion_tables& t = conversion_table();
    for (int c = 0; c < w; ++c) {
        row[c].y = t.luma_in[ys[c]];
        row[c].cb = t.chroma_in[cbs[c >> 1]];
        row[c].cr = t.chroma_in[crs[c >> 1]];
    }
}

#if defined(QUILLFEN_HAVE_SSE2_ROWS)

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
        for (int k = 0; k < 4; ++k) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + c + 2 * k), q[k]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + c + 2 * k + 1), _mm_srli_si128(q[k], 8));
        }
    }
    pair_row_to_host_c(ys + c, cbs + c / 2, crs + c / 2, w - c, row + c);
}

pair_row_to_host_fn pair_row_to_host() { return pair_row_to_host_sse2; }

#else

pair_row_to_host_fn pair_row_to_host() { return pair_row_to_host_c; }

#endif

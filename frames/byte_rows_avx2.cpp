// The frame conversions' row kernels with AVX2, sixteen pixels a step. Only this file is built with
// -mavx2; nothing here runs unless the processor runs AVX2. The contracts are in frames/byte_rows.h,
// the portable twins in frames/byte_rows_c.cpp; frames/pixel_thirds_avx2.h tells how a step holds
// its pixels. The loops over the thirds are unrolled by pragma: left as loops, the compiler keeps
// their vectors on the stack.
#include "frames/byte_rows.h"

#include <immintrin.h>

#include "frames/pixel_thirds_avx2.h"

namespace {

// The 8-bit chroma value of every host value in v, less 16, as in the SSE2 kernel: clamped first to
// -2350 .. 2331, beyond which the result is 0 or 255 anyway, (7 c + 14402) >> 7 fits 16 bits.
inline __m256i chroma_less_16(__m256i v)
{
    const __m256i c = _mm256_min_epi16(_mm256_max_epi16(v, _mm256_set1_epi16(-2350)), _mm256_set1_epi16(2331));
    return _mm256_srai_epi16(_mm256_add_epi16(_mm256_mullo_epi16(c, _mm256_set1_epi16(7)), _mm256_set1_epi16(14402)),
                             7);
}

// Host lumas of 8-bit values v: ((v * 1197) >> 6) - 299 for v in 0..255 is the high half of
// (v << 8) * 4788, less 299.
inline __m256i luma_to_host_16(__m256i v)
{
    return _mm256_sub_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(v, 8), _mm256_set1_epi16(4788)),
                            _mm256_set1_epi16(299));
}

// Host chroma of 8-bit values v: ((u * 4681 + 164) >> 8) for u = v - 128 is
// u * 18 + ((u * 73 + 164) >> 8), since 4681 = 18 * 256 + 73; every step fits 16 bits.
inline __m256i chroma_to_host_16(__m256i v)
{
    const __m256i u = _mm256_sub_epi16(v, _mm256_set1_epi16(128));
    const __m256i low =
        _mm256_srai_epi16(_mm256_add_epi16(_mm256_mullo_epi16(u, _mm256_set1_epi16(73)), _mm256_set1_epi16(164)), 8);
    return _mm256_add_epi16(_mm256_mullo_epi16(u, _mm256_set1_epi16(18)), low);
}

// Sixteen 8-bit values widened, eight to each half.
inline __m256i widen_16(const uint8_t* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Each half: the eight lumas (entries 0 to 7), eight cb (8 to 15) and eight cr (16 to 23), or zero
// chroma for mono.
template <bool mono>
void full_rows_to_host(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int w, PIXEL_YC* row)
{
    const full_pixel_shuffles shuffles = load_full_pixel_shuffles();
    int c = 0;
    for (; c + 16 <= w; c += 16) {
        const __m256i luma = luma_to_host_16(widen_16(ys + c));
        if (mono)
            store_full_pixels(shuffles, luma, row + c);
        else
            store_full_pixels(shuffles, luma, chroma_to_host_16(widen_16(cbs + c)),
                              chroma_to_host_16(widen_16(crs + c)), row + c);
    }
    if (mono)
        mono_row_to_host_c(ys + c, w - c, row + c);
    else
        row_444_to_host_c(ys + c, cbs + c, crs + c, w - c, row + c);
}

}  // namespace

// Each half: the eight lumas (entries 0 to 7) and the four cb and four cr values (8 to 15) of eight
// pixels.
void pair_row_to_host_avx2(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int w, PIXEL_YC* row)
{
    const pair_pixel_shuffles shuffles = load_pair_pixel_shuffles();
    int c = 0;
    for (; c + 16 <= w; c += 16) {
        const __m256i luma = luma_to_host_16(widen_16(ys + c));
        // cb0..3 cr0..3 | cb4..7 cr4..7
        const __m128i cb8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cbs + c / 2));
        const __m128i cr8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(crs + c / 2));
        const __m256i chroma = chroma_to_host_16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi32(cb8, cr8)));
        store_pair_pixels(shuffles, luma, chroma, row + c);
    }
    pair_row_to_host_sse2(ys + c, cbs + c / 2, crs + c / 2, w - c, row + c);
}

// Eight blocks a step, four in each half. All values are converted as chroma (the lumas among them
// are dropped) and the two rows added; each block's cb and cr of its first and of its second pixel
// are picked into entries 0 to 3 and 4 to 7 of two vectors and added.
void pair_blocks_from_host_avx2(const PIXEL_YC* row0, const PIXEL_YC* row1, int blocks, uint8_t* cb, uint8_t* cr)
{
    // Block j's cb is entry 6 j + 1 of the pixels, its cr 6 j + 2; the second pixel's three on.
    static constexpr int first[8] = {1, 7, 13, 19, 2, 8, 14, 20};
    static constexpr int second[8] = {4, 10, 16, 22, 5, 11, 17, 23};
    static constexpr thirds_picks first_picks = picks_of_thirds(first), second_picks = picks_of_thirds(second);
    __m256i from_first[3];
    __m256i from_second[3];
    load_picks(first_picks, from_first);
    load_picks(second_picks, from_second);
    const __m256i round = _mm256_set1_epi16(4 * 16 + 2);  // the four values' 16s, and half of 4
    // Per half the packed bytes are cb0..3 cr0..3 (twice): cb of both halves, then cr of both.
    const __m256i gather = _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5);
    int b = 0;
    for (; b + 8 <= blocks; b += 8) {
        __m256i s[3];
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k)
            s[k] = _mm256_add_epi16(chroma_less_16(thirds(row0 + 2 * b, k)), chroma_less_16(thirds(row1 + 2 * b, k)));
        __m256i a = _mm256_shuffle_epi8(s[0], from_first[0]);
        __m256i z = _mm256_shuffle_epi8(s[0], from_second[0]);
#pragma GCC unroll 3
        for (int k = 1; k < 3; ++k) {
            a = _mm256_or_si256(a, _mm256_shuffle_epi8(s[k], from_first[k]));
            z = _mm256_or_si256(z, _mm256_shuffle_epi8(s[k], from_second[k]));
        }
        const __m256i m = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(a, z), round), 2);
        const __m128i bytes = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_packus_epi16(m, m), gather));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + b), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + b), _mm_unpackhi_epi64(bytes, bytes));
    }
    pair_blocks_from_host_sse2(row0 + 2 * b, row1 + 2 * b, blocks - b, cb + b, cr + b);
}

// Sixteen lumas a step, eight in each half. clamp(((y * 219 + 383) >> 12) + 16) is
// clamp((219 z) >> 12) for z = y + 301 (as 219 * 301 = 65919 = 65536 + 383), which is 0 for every
// z < 0 and 255 from z = 4771 on; with z clamped to 0 .. 4800 it is the high half of (z << 3) * 438,
// at most 256, which the unsigned pack takes to 255.
void luma_row_from_host_avx2(const PIXEL_YC* row, int w, uint8_t* ys)
{
    __m256i from[3];
    load_picks(luma_picks, from);
    const __m256i offset = _mm256_set1_epi16(301);
    const __m256i high = _mm256_set1_epi16(4800);
    const __m256i mul = _mm256_set1_epi16(438);
    int c = 0;
    for (; c + 16 <= w; c += 16) {
        const __m256i y = pick_from_thirds(row + c, from);
        const __m256i z =
            _mm256_max_epi16(_mm256_min_epi16(_mm256_adds_epi16(y, offset), high), _mm256_setzero_si256());
        const __m256i v = _mm256_mulhi_epu16(_mm256_slli_epi16(z, 3), mul);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);  // y0..7 of each half
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ys + c), _mm256_castsi256_si128(bytes));
    }
    luma_row_from_host_c(row + c, w - c, ys + c);
}

void lumas_to_host_avx2(const uint8_t* ys, int w, int16_t* out)
{
    int c = 0;
    for (; c + 16 <= w; c += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), luma_to_host_16(widen_16(ys + c)));
    lumas_to_host_c(ys + c, w - c, out + c);
}

void row_444_to_host_avx2(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int w, PIXEL_YC* row)
{
    full_rows_to_host<false>(ys, cbs, crs, w, row);
}

void mono_row_to_host_avx2(const uint8_t* ys, int w, PIXEL_YC* row)
{
    full_rows_to_host<true>(ys, nullptr, nullptr, w, row);
}

// Sixteen pixels a step, eight in each half: their cb and their cr picked, converted, and packed
// together (cb0..7 cr0..7 in each half).
void chroma_444_from_host_avx2(const PIXEL_YC* row, int w, uint8_t* cb, uint8_t* cr)
{
    __m256i from_cb[3];
    __m256i from_cr[3];
    load_picks(cb_picks, from_cb);
    load_picks(cr_picks, from_cr);
    const __m256i sixteen = _mm256_set1_epi16(16);
    int c = 0;
    for (; c + 16 <= w; c += 16) {
        const __m256i vb = _mm256_add_epi16(chroma_less_16(pick_from_thirds(row + c, from_cb)), sixteen);
        const __m256i vr = _mm256_add_epi16(chroma_less_16(pick_from_thirds(row + c, from_cr)), sixteen);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(vb, vr), 0xD8);  // cb0..15 | cr0..15
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + c), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + c), _mm256_extracti128_si256(bytes, 1));
    }
    chroma_444_from_host_c(row + c, w - c, cb + c, cr + c);
}

void byte_rows_kernels_init_avx2(byte_rows_kernels& k)
{
    k.name = "avx2";
    k.pair_row_to_host = pair_row_to_host_avx2;
    k.pair_blocks_from_host = pair_blocks_from_host_avx2;
    k.luma_row_from_host = luma_row_from_host_avx2;
    k.lumas_to_host = lumas_to_host_avx2;
    k.row_444_to_host = row_444_to_host_avx2;
    k.mono_row_to_host = mono_row_to_host_avx2;
    k.chroma_444_from_host = chroma_444_from_host_avx2;
}

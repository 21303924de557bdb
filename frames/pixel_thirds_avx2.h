// Host pixels a third at a time with AVX2, for the row kernels of frames/ (included by their AVX2
// files only, which alone are built with -mavx2).
//
// Byte shuffles work within each 128-bit half, so every step keeps eight pixels in each half: the
// host pixels of a half are the 48 bytes of eight pixels, 16-bit entries 0 to 23, loaded as their
// three 16-byte thirds side by side with the other half's.
#pragma once

#include <immintrin.h>

#include "host/pixel.h"

// The bytes of a byte shuffle, the same in both halves, that puts entry flat[k] - base of its
// source at 16-bit entry k, where that entry lies in the source's eight (0 to 7), and zero
// elsewhere. Built when the program is compiled; a kernel call loads them.
struct word_picks {
    alignas(32) signed char b[32];
};

constexpr word_picks pick_words(const int (&flat)[8], int base)
{
    word_picks p{};
    for (int k = 0; k < 8; ++k) {
        const int e = flat[k] - base;
        const bool inside = e >= 0 && e < 8;
        for (int half = 0; half < 2; ++half) {
            p.b[16 * half + 2 * k] = inside ? static_cast<signed char>(2 * e) : -128;
            p.b[16 * half + 2 * k + 1] = inside ? static_cast<signed char>(2 * e + 1) : -128;
        }
    }
    return p;
}

inline __m256i shuffle_of(const word_picks& p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p.b)); }

// The shuffles that pick entries flat[0..7] of eight pixels' 24 from each of their thirds.
struct thirds_picks {
    word_picks third[3];
};

constexpr thirds_picks picks_of_thirds(const int (&flat)[8])
{
    return {{pick_words(flat, 0), pick_words(flat, 8), pick_words(flat, 16)}};
}

inline void load_picks(const thirds_picks& p, __m256i (&from)[3])
{
    for (int k = 0; k < 3; ++k) from[k] = shuffle_of(p.third[k]);
}

// The picks of eight pixels' lumas (entries 3 i), cbs (3 i + 1) and crs (3 i + 2).
inline constexpr int luma_entries[8] = {0, 3, 6, 9, 12, 15, 18, 21};
inline constexpr int cb_entries[8] = {1, 4, 7, 10, 13, 16, 19, 22};
inline constexpr int cr_entries[8] = {2, 5, 8, 11, 14, 17, 20, 23};
inline constexpr thirds_picks luma_picks = picks_of_thirds(luma_entries);
inline constexpr thirds_picks cb_picks = picks_of_thirds(cb_entries);
inline constexpr thirds_picks cr_picks = picks_of_thirds(cr_entries);

// Third k of the eight pixels at p (low half) and of the eight after them (high half).
inline __m256i thirds(const PIXEL_YC* p, int k)
{
    const __m128i* v = reinterpret_cast<const __m128i*>(p);
    return _mm256_loadu2_m128i(v + 3 + k, v + k);
}

// Sixteen pixels from their thirds: t[k] holds third k of the first eight (low half) and of the
// last eight (high half).
inline void store_thirds(const __m256i (&t)[3], PIXEL_YC* row)
{
    __m256i* out = reinterpret_cast<__m256i*>(row);
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(t[0], t[1], 0x20));
    _mm256_storeu_si256(out + 1, _mm256_blend_epi32(t[2], t[0], 0xF0));
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(t[1], t[2], 0x31));
}

// The entries that `from` picks from the thirds of sixteen pixels, eight in each half.
inline __m256i pick_from_thirds(const PIXEL_YC* p, const __m256i (&from)[3])
{
    __m256i v = _mm256_shuffle_epi8(thirds(p, 0), from[0]);
    v = _mm256_or_si256(v, _mm256_shuffle_epi8(thirds(p, 1), from[1]));
    return _mm256_or_si256(v, _mm256_shuffle_epi8(thirds(p, 2), from[2]));
}

// Sixteen pixels of a layout whose chroma blocks are two pixels wide (4:2:0, 4:2:2) from luma,
// whose halves hold the lumas of eight pixels (entries 0 to 7), and chroma, whose halves hold their
// four cb and four cr (entries 8 to 15).
struct pair_pixel_shuffles {
    __m256i luma[3];
    __m256i chroma[3];
};

inline pair_pixel_shuffles load_pair_pixel_shuffles()
{
    // y cb cr of pixel 0, 1, ... (cb of pixel i is entry 8 + i / 2, its cr 12 + i / 2).
    static constexpr int third[3][8] = {
        {0, 8, 12, 1, 8, 12, 2, 9}, {13, 3, 9, 13, 4, 10, 14, 5}, {10, 14, 6, 11, 15, 7, 11, 15}};
    static constexpr word_picks picks[3][2] = {{pick_words(third[0], 0), pick_words(third[0], 8)},
                                               {pick_words(third[1], 0), pick_words(third[1], 8)},
                                               {pick_words(third[2], 0), pick_words(third[2], 8)}};
    pair_pixel_shuffles s;
    for (int k = 0; k < 3; ++k) {
        s.luma[k] = shuffle_of(picks[k][0]);
        s.chroma[k] = shuffle_of(picks[k][1]);
    }
    return s;
}

inline void store_pair_pixels(const pair_pixel_shuffles& s, __m256i luma, __m256i chroma, PIXEL_YC* row)
{
    __m256i t[3];
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k)
        t[k] = _mm256_or_si256(_mm256_shuffle_epi8(luma, s.luma[k]), _mm256_shuffle_epi8(chroma, s.chroma[k]));
    store_thirds(t, row);
}

// Sixteen pixels of 4:4:4 or mono from their lumas, cb and cr, whose halves hold eight pixels'
// (entries 0 to 7, 8 to 15 and 16 to 23 of the pixels).
struct full_pixel_shuffles {
    __m256i luma[3];
    __m256i cb[3];
    __m256i cr[3];
};

inline full_pixel_shuffles load_full_pixel_shuffles()
{
    static constexpr int third[3][8] = {
        {0, 8, 16, 1, 9, 17, 2, 10}, {18, 3, 11, 19, 4, 12, 20, 5}, {13, 21, 6, 14, 22, 7, 15, 23}};
    static constexpr word_picks picks[3][3] = {
        {pick_words(third[0], 0), pick_words(third[0], 8), pick_words(third[0], 16)},
        {pick_words(third[1], 0), pick_words(third[1], 8), pick_words(third[1], 16)},
        {pick_words(third[2], 0), pick_words(third[2], 8), pick_words(third[2], 16)}};
    full_pixel_shuffles s;
    for (int k = 0; k < 3; ++k) {
        s.luma[k] = shuffle_of(picks[k][0]);
        s.cb[k] = shuffle_of(picks[k][1]);
        s.cr[k] = shuffle_of(picks[k][2]);
    }
    return s;
}

// Mono: chroma 0.
inline void store_full_pixels(const full_pixel_shuffles& s, __m256i luma, PIXEL_YC* row)
{
    __m256i t[3];
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) t[k] = _mm256_shuffle_epi8(luma, s.luma[k]);
    store_thirds(t, row);
}

inline void store_full_pixels(const full_pixel_shuffles& s, __m256i luma, __m256i cb, __m256i cr, PIXEL_YC* row)
{
    __m256i t[3];
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k)
        t[k] = _mm256_or_si256(_mm256_shuffle_epi8(luma, s.luma[k]),
                               _mm256_or_si256(_mm256_shuffle_epi8(cb, s.cb[k]), _mm256_shuffle_epi8(cr, s.cr[k])));
    store_thirds(t, row);
}

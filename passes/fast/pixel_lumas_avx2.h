// Luma loads from PIXEL_YC rows for the fast passes' AVX2 files. Include it only from files built
// with -mavx2; everything here has internal linkage, so no copy built with those instructions is
// shared with other code.
#pragma once

#include <immintrin.h>

#include "host/host_records.h"

namespace {

// The lumas of eight neighbouring pixels as 16-bit values: the 48 bytes hold y at bytes 0, 6, .., 42;
// three 16-byte loads cover them without reading past the eighth pixel.
inline __m128i lumas8_16(const PIXEL_YC* p)
{
    const char* const b = reinterpret_cast<const char*>(p);
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 32));
    const __m128i s0 = _mm_shuffle_epi8(v0, _mm_setr_epi8(0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m128i s1 = _mm_shuffle_epi8(v1, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1));
    const __m128i s2 =
        _mm_shuffle_epi8(v2, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11));
    return _mm_or_si128(_mm_or_si128(s0, s1), s2);
}

}  // namespace

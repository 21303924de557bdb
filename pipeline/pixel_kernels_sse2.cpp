// The luma change bits with SSE2, for x86 processors without AVX2 (SSE2 is the x86 builds' baseline).
// The other kernels are the scalar ones. The contracts are in pipeline/pixel_kernels.h.
#include <emmintrin.h>

#include "pipeline/pixel_kernels.h"

namespace {

// Bits 0, 3, 6 and 9 of a 12-bit value as bits 0 .. 3: the y words among the y, cb, cr words.
struct every_third_table {
    uint8_t bits[4096];
    constexpr every_third_table() : bits()
    {
        for (int x = 0; x < 4096; ++x) {
            int r = 0;
            for (int b = 0; b < 4; ++b) r |= ((x >> (3 * b)) & 1) << b;
            bits[x] = static_cast<uint8_t>(r);
        }
    }
};
constexpr every_third_table every_third{};

// Eight pixels' comparison results, word by word in three registers (0 or all ones per word), as
// eight bits: those of the y words.
inline uint32_t y_bits(__m128i a, __m128i b, __m128i c)
{
    const auto words = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b))) |
                       (static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(c, c))) & 0xffu) << 16;
    return every_third.bits[words & 0xfffu] | static_cast<uint32_t>(every_third.bits[words >> 12]) << 4;
}

void luma_change_bits_sse2(const PIXEL_YC* a, const PIXEL_YC* b, int32_t count, int32_t threshold, uint64_t* bits,
                           uint64_t* moved)
{
    // Every word of eight pixels is compared in 16 bits: max - min is the difference's size, exact
    // as an unsigned 16-bit value, and compares with the threshold as signed values once both are
    // offset by 2^15. A negative threshold is exceeded by every difference, one of 65535 or more
    // by none. Only the y words' results are kept.
    const int32_t clamped = threshold < 0 ? 0 : (threshold > 65535 ? 65535 : threshold);
    const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(clamped - 32768));
    const __m128i offset = _mm_set1_epi16(static_cast<int16_t>(-32768));
    const uint32_t always = threshold < 0 ? 0xffu : 0u;
    const int32_t words = (count + 63) / 64;
    for (int32_t k = 0; k < words; ++k) {
        bits[k] = 0;
        if (moved != nullptr) moved[k] = 0;
    }
    int32_t j = 0;
    for (; j + 8 <= count; j += 8) {
        const auto* pa = reinterpret_cast<const __m128i*>(a + j);
        const auto* pb = reinterpret_cast<const __m128i*>(b + j);
        __m128i beyond[3], same[3];
        for (int k = 0; k < 3; ++k) {
            const __m128i x = _mm_loadu_si128(pa + k), y = _mm_loadu_si128(pb + k);
            const __m128i size = _mm_sub_epi16(_mm_max_epi16(x, y), _mm_min_epi16(x, y));
            beyond[k] = _mm_cmpgt_epi16(_mm_xor_si128(size, offset), limit);
            same[k] = _mm_cmpeq_epi16(x, y);
        }
        bits[j / 64] |= static_cast<uint64_t>(y_bits(beyond[0], beyond[1], beyond[2]) | always) << (j % 64);
        if (moved != nullptr) {
            const uint32_t differ = ~y_bits(same[0], same[1], same[2]) & 0xffu;
            moved[j / 64] |= static_cast<uint64_t>(differ) << (j % 64);
        }
    }
    for (; j < count; ++j) {
        const int32_t d = int32_t{a[j].y} - int32_t{b[j].y};
        bits[j / 64] |= static_cast<uint64_t>((d < 0 ? -d : d) > threshold) << (j % 64);
        if (moved != nullptr) moved[j / 64] |= static_cast<uint64_t>(d != 0) << (j % 64);
    }
}

}  // namespace

void pixel_kernels_init_sse2(pixel_kernels& k)
{
    k.name = "sse2";
    k.luma_change_bits = luma_change_bits_sse2;
}

// The row kernels of the conversions of 9 to 16-bit samples with AVX2, sixteen pixels a step. Only
// this file is built with -mavx2; nothing here runs unless the processor runs AVX2. The contracts
// are in frames/word_rows.h, the portable twins in frames/word_rows_c.cpp (which end each row);
// frames/pixel_thirds_avx2.h tells how a step holds its pixels.
#include "frames/word_rows.h"

#include <immintrin.h>

#include "frames/pixel_thirds_avx2.h"

namespace {

// The sixteen samples at p (low half: the first eight), at most `largest`.
inline __m256i load_samples(const uint8_t* p, __m256i largest)
{
    return _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), largest);
}

// The depth's constants, formed once a row.
struct depth {
    __m256i largest;
    __m128i luma_shift;  // 16 - bits
    __m128i bits;
    __m256i chroma_grey;   // 128 << k
    __m256i chroma_round;  // 164 << k, in 32 bits
    explicit depth(int b)
            : largest(_mm256_set1_epi16(static_cast<short>((1 << b) - 1))), luma_shift(_mm_cvtsi32_si128(16 - b)),
              bits(_mm_cvtsi32_si128(b)), chroma_grey(_mm256_set1_epi16(static_cast<short>(128 << (b - 8)))),
              chroma_round(_mm256_set1_epi32(164 << (b - 8)))
    {}
};

// Host lumas: ((v * 1197) >> (bits - 2)) - 299 is the high half of (v << (16 - bits)) * 4788 (the
// shifted sample fits 16 bits, and 4788 = 4 * 1197), less 299.
inline __m256i luma_to_host(__m256i v, const depth& d)
{
    return _mm256_sub_epi16(_mm256_mulhi_epu16(_mm256_sll_epi16(v, d.luma_shift), _mm256_set1_epi16(4788)),
                            _mm256_set1_epi16(299));
}

// Host chroma: ((v - (128 << k)) * 4681 + (164 << k)) >> bits, the product in 32 bits from its two
// halves (|v - (128 << k)| <= 32768 fits 16 bits as it wraps); the results, within +-2341, pack
// back in their places.
inline __m256i chroma_to_host(__m256i v, const depth& d)
{
    const __m256i u = _mm256_sub_epi16(v, d.chroma_grey);
    const __m256i m = _mm256_set1_epi16(4681);
    const __m256i lo = _mm256_mullo_epi16(u, m);
    const __m256i hi = _mm256_mulhi_epi16(u, m);
    const __m256i p0 = _mm256_sra_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(lo, hi), d.chroma_round), d.bits);
    const __m256i p1 = _mm256_sra_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(lo, hi), d.chroma_round), d.bits);
    return _mm256_packs_epi32(p0, p1);
}

}  // namespace

// Each half: the eight lumas (entries 0 to 7) and the four cb and four cr values (8 to 15) of eight
// pixels.
void word_pair_row_to_host_avx2(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int w, int bits,
                                PIXEL_YC* row)
{
    const pair_pixel_shuffles shuffles = load_pair_pixel_shuffles();
    const depth d(bits);
    int c = 0;
    for (; c + 16 <= w; c += 16) {
        const __m256i luma = luma_to_host(load_samples(ys + 2 * c, d.largest), d);
        // cb0..3 cr0..3 | cb4..7 cr4..7
        const __m128i cb8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cbs + c));
        const __m128i cr8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(crs + c));
        const __m256i both = _mm256_set_m128i(_mm_unpackhi_epi64(cb8, cr8), _mm_unpacklo_epi64(cb8, cr8));
        store_pair_pixels(shuffles, luma, chroma_to_host(_mm256_min_epu16(both, d.largest), d), row + c);
    }
    word_pair_row_to_host_c(ys + 2 * c, cbs + c, crs + c, w - c, bits, row + c);
}

// Each half: the eight lumas (entries 0 to 7), eight cb (8 to 15) and eight cr (16 to 23), or zero
// chroma for mono.
void word_full_row_to_host_avx2(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int w, int bits,
                                PIXEL_YC* row)
{
    const full_pixel_shuffles shuffles = load_full_pixel_shuffles();
    const bool mono = cbs == nullptr;
    const depth d(bits);
    int c = 0;
    for (; c + 16 <= w; c += 16) {
        const __m256i luma = luma_to_host(load_samples(ys + 2 * c, d.largest), d);
        if (mono)
            store_full_pixels(shuffles, luma, row + c);
        else
            store_full_pixels(shuffles, luma, chroma_to_host(load_samples(cbs + 2 * c, d.largest), d),
                              chroma_to_host(load_samples(crs + 2 * c, d.largest), d), row + c);
    }
    word_full_row_to_host_c(ys + 2 * c, mono ? nullptr : cbs + 2 * c, mono ? nullptr : crs + 2 * c, w - c, bits,
                            row + c);
}

void word_lumas_to_host_avx2(const uint8_t* ys, int w, int bits, int16_t* out)
{
    const depth d(bits);
    int c = 0;
    for (; c + 16 <= w; c += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), luma_to_host(load_samples(ys + 2 * c, d.largest), d));
    word_lumas_to_host_c(ys + 2 * c, w - c, bits, out + c);
}

// Sixteen lumas a step. The sample of y is ((219 << k) * (2 y + 599) + 4096) >> 13, clamped: 0 for
// every y <= -300 and the largest from y = 4800 on, so y is clamped to -300 .. 4800 first and the
// product, at most 56064 * 10199, fits 32 bits. Where the pixel's luma is the input's, the input's
// sample is kept.
void word_luma_row_from_host_avx2(const PIXEL_YC* result, const PIXEL_YC* input, const uint8_t* ys_in, int w, int bits,
                                  uint8_t* ys)
{
    __m256i from[3];
    load_picks(luma_picks, from);
    const __m256i scale = _mm256_set1_epi32(219 << (bits - 8));
    const __m256i largest = _mm256_set1_epi32((1 << bits) - 1);
    auto samples = [&](__m128i y8) {
        const __m256i t = _mm256_add_epi32(_mm256_add_epi32(_mm256_cvtepi16_epi32(y8), _mm256_cvtepi16_epi32(y8)),
                                           _mm256_set1_epi32(599));
        const __m256i v =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(t, scale), _mm256_set1_epi32(4096)), 13);
        return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), largest);
    };
    int c = 0;
    for (; c + 16 <= w; c += 16) {
        const __m256i y = pick_from_thirds(result + c, from);
        const __m256i same = _mm256_cmpeq_epi16(y, pick_from_thirds(input + c, from));
        const __m256i z = _mm256_min_epi16(_mm256_max_epi16(y, _mm256_set1_epi16(-300)), _mm256_set1_epi16(4800));
        // Packed per half: pixels 0..3 8..11 | 4..7 12..15, put in order.
        const __m256i packed =
            _mm256_packus_epi32(samples(_mm256_castsi256_si128(z)), samples(_mm256_extracti128_si256(z, 1)));
        const __m256i converted = _mm256_permute4x64_epi64(packed, 0xD8);
        const __m256i kept = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys_in + 2 * c));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ys + 2 * c), _mm256_blendv_epi8(converted, kept, same));
    }
    word_luma_row_from_host_c(result + c, input + c, ys_in + 2 * c, w - c, bits, ys + 2 * c);
}

// Eight blocks a step: the cb (and the cr) of sixteen pixels of each row picked in order, each
// converted in 32 bits: the sample of c is (((64 c - 9) * (7 << k) + 4096) >> 13) + (128 << k),
// clamped, which is 0 for every c <= -2400 and the largest from c = 2400 on, so c is clamped to
// that range first and the product fits 32 bits. Adjacent pixels are added pairwise (hadd, whose
// blocks come out in the order 0 1 4 5 | 2 3 6 7, put back with the same permutation as the
// block masks), then the rounded mean is blended with the input's samples where no pixel changed.
void word_pair_blocks_from_host_avx2(pixel_rows result, pixel_rows input, const uint8_t* cb_in, const uint8_t* cr_in,
                                     int blocks, int bits, uint8_t* cb, uint8_t* cr)
{
    __m256i from_cb[3];
    __m256i from_cr[3];
    load_picks(cb_picks, from_cb);
    load_picks(cr_picks, from_cr);
    const __m256i scale = _mm256_set1_epi32(7 << (bits - 8));
    const __m256i grey = _mm256_set1_epi32(128 << (bits - 8));
    const __m256i largest = _mm256_set1_epi32((1 << bits) - 1);
    const __m256i in_order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    // The samples of eight chroma values (32-bit lanes).
    auto samples = [&](__m128i c8) {
        const __m256i c = _mm256_sub_epi32(_mm256_slli_epi32(_mm256_cvtepi16_epi32(c8), 6), _mm256_set1_epi32(9));
        const __m256i v = _mm256_add_epi32(
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(c, scale), _mm256_set1_epi32(4096)), 13), grey);
        return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), largest);
    };
    // Eight blocks of one component: from (the picks), the input's samples at in, written to out.
    auto eight_blocks = [&](const PIXEL_YC* r0, const PIXEL_YC* r1, const PIXEL_YC* i0, const PIXEL_YC* i1,
                            const __m256i(&from)[3], const uint8_t* in, uint8_t* out) {
        const __m256i bound_low = _mm256_set1_epi16(-2400);
        const __m256i bound_high = _mm256_set1_epi16(2400);
        const __m256i a = pick_from_thirds(r0, from);
        const __m256i b = pick_from_thirds(r1, from);
        const __m256i changed16 =
            _mm256_or_si256(_mm256_xor_si256(_mm256_cmpeq_epi16(a, pick_from_thirds(i0, from)), _mm256_set1_epi16(-1)),
                            _mm256_xor_si256(_mm256_cmpeq_epi16(b, pick_from_thirds(i1, from)), _mm256_set1_epi16(-1)));
        const __m256i ca = _mm256_min_epi16(_mm256_max_epi16(a, bound_low), bound_high);
        const __m256i cb2 = _mm256_min_epi16(_mm256_max_epi16(b, bound_low), bound_high);
        // Per pixel, both rows added: pixels 0..7 and 8..15.
        const __m256i low = _mm256_add_epi32(samples(_mm256_castsi256_si128(ca)), samples(_mm256_castsi256_si128(cb2)));
        const __m256i high =
            _mm256_add_epi32(samples(_mm256_extracti128_si256(ca, 1)), samples(_mm256_extracti128_si256(cb2, 1)));
        const __m256i sums = _mm256_permutevar8x32_epi32(_mm256_hadd_epi32(low, high), in_order);
        const __m256i means = _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(2)), 2);
        const __m256i mask_pairs = _mm256_hadd_epi32(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(changed16)),
                                                     _mm256_cvtepi16_epi32(_mm256_extracti128_si256(changed16, 1)));
        const __m256i changed =
            _mm256_cmpgt_epi32(_mm256_setzero_si256(), _mm256_permutevar8x32_epi32(mask_pairs, in_order));
        const __m256i kept = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
        const __m256i v = _mm256_blendv_epi8(kept, means, changed);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    };
    int j = 0;
    for (; j + 8 <= blocks; j += 8) {
        const PIXEL_YC* r0 = result.row0 + 2 * j;
        const PIXEL_YC* r1 = result.row1 + 2 * j;
        const PIXEL_YC* i0 = input.row0 + 2 * j;
        const PIXEL_YC* i1 = input.row1 + 2 * j;
        eight_blocks(r0, r1, i0, i1, from_cb, cb_in + 2 * j, cb + 2 * j);
        eight_blocks(r0, r1, i0, i1, from_cr, cr_in + 2 * j, cr + 2 * j);
    }
    const pixel_rows rest_result{result.row0 + 2 * j, result.row1 + 2 * j};
    const pixel_rows rest_input{input.row0 + 2 * j, input.row1 + 2 * j};
    word_pair_blocks_from_host_c(rest_result, rest_input, cb_in + 2 * j, cr_in + 2 * j, blocks - j, bits, cb + 2 * j,
                                 cr + 2 * j);
}

void word_rows_kernels_init_avx2(word_rows_kernels& k)
{
    k.name = "avx2";
    k.pair_row_to_host = word_pair_row_to_host_avx2;
    k.full_row_to_host = word_full_row_to_host_avx2;
    k.lumas_to_host = word_lumas_to_host_avx2;
    k.luma_row_from_host = word_luma_row_from_host_avx2;
    k.pair_blocks_from_host = word_pair_blocks_from_host_avx2;
}

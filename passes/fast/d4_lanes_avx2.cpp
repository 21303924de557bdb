// AVX2 lane blocks: eight lines at once. Only this file is built with -mavx2 and -mfma; nothing
// here runs unless the processor module chose the avx2 set.
#include <immintrin.h>

#include <algorithm>

#include <type_traits>

#include "passes/fast/d4_lanes_impl.h"
#include "passes/fast/pixel_lumas_avx2.h"

namespace {

struct avx2_lanes {
    static constexpr int32_t lanes = 8;
    using reg = __m256;
    static reg load(const float* p) { return _mm256_load_ps(p); }
    static void store(float* p, reg r) { _mm256_store_ps(p, r); }
    static reg loadu(const float* p) { return _mm256_loadu_ps(p); }
    static void storeu(float* p, reg r) { _mm256_storeu_ps(p, r); }
    static reg set1(float x) { return _mm256_set1_ps(x); }
    static reg zero() { return _mm256_setzero_ps(); }
    static reg mul(reg a, reg b) { return _mm256_mul_ps(a, b); }
    static reg add(reg a, reg b) { return _mm256_add_ps(a, b); }
    static reg sub(reg a, reg b) { return _mm256_sub_ps(a, b); }
    static reg abs(reg a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
    static reg less(reg a, reg b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static reg all_ones() { return _mm256_castsi256_ps(_mm256_set1_epi32(-1)); }
    static reg bit_and(reg a, reg b) { return _mm256_and_ps(a, b); }
    static reg bit_or(reg a, reg b) { return _mm256_or_ps(a, b); }
    static reg bit_xor(reg a, reg b) { return _mm256_xor_ps(a, b); }
    static reg bit_andnot(reg a, reg b) { return _mm256_andnot_ps(a, b); }  // ~a & b
    static reg sign_mask(reg a) { return _mm256_castsi256_ps(_mm256_srai_epi32(_mm256_castps_si256(a), 31)); }
};

// The temporal detail pass's per-pixel vectors, eight pixels a step in double precision, with the
// bits of lanes_impl::kept_coefficient and lanes_impl::rebuilt_current_sample.
//
// Every coefficient is a single with its lowest bit at 2^-26 or above, and a luma is an integer
// below 2^15 in magnitude, so every product of a coefficient and a luma, and every sum of such
// products, is a multiple of 2^-26 below 2^17: at most 43 significant bits, exact in double. The
// sums over the lumas alone (the kept coefficient, approximations 1 and 2, detail 2) are therefore
// exact in any order and with the coefficients of a luma added first (those sums have at most 27
// bits and are exact too); they are rounded to single once, as the scalar routine rounds them.
// Only the last sum, over the filtered coefficient and the rounded approximations, is not exact:
// it keeps the scalar order.
using dreg = __m256d;
using d4::h0;
using d4::h1;
using d4::h2;
using d4::h3;

static_assert(sizeof(PIXEL_YC) == 6, "the luma gather reads pixels of three 16-bit members");

inline dreg splat_d(double v) { return _mm256_set1_pd(v); }
inline dreg dmul(dreg a, dreg b) { return _mm256_mul_pd(a, b); }

// The lumas of eight pixels as two vectors of four doubles, pixels 0..3 and 4..7. Each 128-bit
// half of a vector takes two lumas from 16 bytes of pixels, each luma into the low 16 bits of a
// 64-bit element whose other bits are zero. With its sign bit flipped and the exponent of 2^52 set,
// such an element is the double 2^52 + 32768 + luma, from which one exact subtraction gives the
// luma: no conversion instruction (those share few execution units) on the way.
struct luma_pair {
    dreg lo, hi;
};

inline dreg lumas4(__m256i v, __m256i pick)
{
    const __m256i biased = _mm256_xor_si256(_mm256_shuffle_epi8(v, pick), _mm256_set1_epi64x(0x4330000000008000));
    return _mm256_sub_pd(_mm256_castsi256_pd(biased), _mm256_set1_pd(4503599627370496.0 + 32768.0));
}

// Pixel k's luma sits at byte 6k. Wide: two 32-byte loads from byte -8 and byte 16, which read the
// 8 bytes before the pixels (for any but a row's first pixels, the row's own); otherwise the
// halves are loaded one by one from bytes 0 | 12 and 24 | 32, nothing read outside the 48 bytes.
template <bool Wide>
inline luma_pair lumas8(const PIXEL_YC* p)
{
    const char* b = reinterpret_cast<const char*>(p);
    if constexpr (Wide) {
        // Pixels 0, 1 | 2, 3 at offsets 8, 14 | 4, 10 of bytes -8 | 8; pixels 4..7 likewise from 16 | 32.
        const __m256i pick = _mm256_setr_epi8(8, 9, -1, -1, -1, -1, -1, -1, 14, 15, -1, -1, -1, -1, -1, -1,  //
                                              4, 5, -1, -1, -1, -1, -1, -1, 10, 11, -1, -1, -1, -1, -1, -1);
        return {lumas4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b - 8)), pick),
                lumas4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 16)), pick)};
    } else {
        // Offsets 0, 6 | 0, 6 of bytes 0 | 12; 0, 6 | 4, 10 of bytes 24 | 32.
        const __m256i first = _mm256_setr_epi8(0, 1, -1, -1, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1,  //
                                               0, 1, -1, -1, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1);
        const __m256i second = _mm256_setr_epi8(0, 1, -1, -1, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1,  //
                                                4, 5, -1, -1, -1, -1, -1, -1, 10, 11, -1, -1, -1, -1, -1, -1);
        auto halves = [](const char* lo, const char* hi) {
            return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(hi), reinterpret_cast<const __m128i*>(lo));
        };
        return {lumas4(halves(b, b + 12), first), lumas4(halves(b + 24, b + 32), second)};
    }
}

// Runs step(std::bool_constant<Wide>, j) on each group of eight pixels from j = 0 while a group
// fits, the first group without the wide loads; returns the first pixel left over.
template <typename Step>
inline int32_t over_pixel_groups(int32_t count, Step step)
{
    if (count < 8) return 0;
    step(std::false_type{}, 0);
    int32_t j = 8;
    for (; j + 8 <= count; j += 8) step(std::true_type{}, j);
    return j;
}

// Coefficients of the exact sums, each exact in double.
struct pixel_constants {
    dreg kept_p = splat_d(static_cast<double>(h3) - static_cast<double>(h2));  // samples p, p (detail 1)
    dreg kept_c = splat_d(h1);
    dreg kept_n = splat_d(-static_cast<double>(h0));
    dreg a1_p = splat_d(static_cast<double>(h0) + static_cast<double>(h1));  // p, p, c, n
    dreg a1_c = splat_d(h2);
    dreg a1_n = splat_d(h3);
    dreg a2_c = splat_d(h0);  // c, n, n, n
    dreg a2_n = splat_d((static_cast<double>(h1) + static_cast<double>(h2)) + static_cast<double>(h3));
    dreg d2_c = splat_d(h3);  // c, n, n, n with the detail filter
    dreg d2_n = splat_d((static_cast<double>(h1) - static_cast<double>(h2)) - static_cast<double>(h0));
    dreg e_d2 = splat_d(h3), e_a2 = splat_d(h0), e_f = splat_d(h1), e_a1 = splat_d(h2);
};

// a*b + c rounded once: with a*b exact in double (every product here is of a single and a luma
// or of two singles, at most 48 significant bits) it is the rounded sum of the product.
inline dreg dfma(dreg a, dreg b, dreg c) { return _mm256_fmadd_pd(a, b, c); }

inline __m128 kept4(const pixel_constants& k, dreg p, dreg c, dreg n)
{
    const dreg d = dfma(k.kept_n, n, dfma(k.kept_c, c, dmul(k.kept_p, p)));
    return _mm256_cvtpd_ps(d);
}

// Rounded to single and widened back, as a float stored and read again, for the exact sums above
// (a multiple of 2^-26 below 2^17 in magnitude, never -0.0: each sum starts with a positive
// coefficient's product or adds one, and +0.0 plus -0.0 is +0.0). Such a value v in [2^e, 2^(e+1))
// rounds to a multiple of 2^(e-23), the last place of m = 1.5 * 2^(e+29), so (v + m) - m rounds it
// to nearest with ties to even (the last bit of m is even) and the subtraction is exact; m comes
// from v's exponent bits by an integer addition. For +0.0, m is tiny and the result +0.0.
inline dreg through_single(dreg v)
{
    const __m256i exponent = _mm256_and_si256(_mm256_castpd_si256(v), _mm256_set1_epi64x(0x7ff0000000000000));
    const dreg m = _mm256_castsi256_pd(_mm256_add_epi64(exponent, _mm256_set1_epi64x((29LL << 52) | (1LL << 51))));
    return _mm256_sub_pd(_mm256_add_pd(v, m), m);
}

// Eight lumas of a plane, as doubles.
inline luma_pair lumas8(const int16_t* p)
{
    const __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return {_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)), _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1))};
}

// Eight lumas from the pixels (the first group of a row without the wide loads, which read the 8
// bytes before it) or from a luma plane.
template <bool Wide>
inline luma_pair lumas8_of(const PIXEL_YC* p)
{
    return lumas8<Wide>(p);
}
template <bool Wide>
inline luma_pair lumas8_of(const int16_t* p)
{
    return lumas8(p);
}

template <typename Luma>
void kept_row(const Luma* p, const Luma* c, const Luma* n, int32_t count, float* even, float* odd)
{
    const pixel_constants k;
    int32_t j = over_pixel_groups(count, [&](auto wide, int32_t at) {
        constexpr bool w = decltype(wide)::value;
        const luma_pair vp = lumas8_of<w>(p + at), vc = lumas8_of<w>(c + at), vn = lumas8_of<w>(n + at);
        const __m128 lo = kept4(k, vp.lo, vc.lo, vn.lo), hi = kept4(k, vp.hi, vc.hi, vn.hi);
        _mm_storeu_ps(even + at / 2, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(odd + at / 2, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
    });
    for (; j < count; ++j) {
        (j % 2 == 0 ? even : odd)[j / 2] = lanes_impl::kept_coefficient(
            lanes_impl::luma_of(p[j]), lanes_impl::luma_of(c[j]), lanes_impl::luma_of(n[j]));
    }
}

// Eight rebuilt samples as lumas: truncated (0x80000000 outside the 32-bit range and for NaN, as
// the plain truncation gives), their low 16 bits blended into the y members of the 48 bytes of
// out as loaded, which are stored back whole (cb and cr as they were): three full stores instead
// of eight narrow ones.
inline void store_lumas(__m128 lo, __m128 hi, PIXEL_YC* out)
{
    const __m128i low_words = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i w = _mm_unpacklo_epi64(_mm_shuffle_epi8(_mm_cvttps_epi32(lo), low_words),
                                         _mm_shuffle_epi8(_mm_cvttps_epi32(hi), low_words));
    // Pixel k's y is word 3k of the 24: lumas 0..2 to words 0, 3, 6 of the first 16 bytes, 3..5 to
    // words 1, 4, 7 of the next, 6 and 7 to words 2 and 5 of the last.
    __m128i* const o = reinterpret_cast<__m128i*>(out);
    const __m128i to0 = _mm_setr_epi8(0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 4, 5, -1, -1);
    const __m128i to1 = _mm_setr_epi8(-1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1, 10, 11);
    const __m128i to2 = _mm_setr_epi8(-1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15, -1, -1, -1, -1);
    const __m128i o0 = _mm_blend_epi16(_mm_loadu_si128(o), _mm_shuffle_epi8(w, to0), 0x49);
    const __m128i o1 = _mm_blend_epi16(_mm_loadu_si128(o + 1), _mm_shuffle_epi8(w, to1), 0x92);
    const __m128i o2 = _mm_blend_epi16(_mm_loadu_si128(o + 2), _mm_shuffle_epi8(w, to2), 0x24);
    _mm_storeu_si128(o, o0);
    _mm_storeu_si128(o + 1, o1);
    _mm_storeu_si128(o + 2, o2);
}

// The rounded sums of a group of pixels, kept for the final sums of a second sweep over up to 64
// pixels: two short chains of dependent steps instead of one long one, so that more pixels are in
// flight at once (about a tenth less time).
struct rounded_sums {
    dreg a1, a2, d2;
};

inline rounded_sums rounded4(const pixel_constants& k, dreg p, dreg c, dreg n)
{
    return {through_single(dfma(k.a1_n, n, dfma(k.a1_c, c, dmul(k.a1_p, p)))),
            through_single(dfma(k.a2_n, n, dmul(k.a2_c, c))), through_single(dfma(k.d2_n, n, dmul(k.d2_c, c)))};
}

inline __m128 final4(const pixel_constants& k, const rounded_sums& r, __m128 f)
{
    dreg e = dfma(k.e_a2, r.a2, dmul(k.e_d2, r.d2));  // ((d+a)+d')+a' for output pair 2
    e = dfma(k.e_f, _mm256_cvtps_pd(f), e);
    e = dfma(k.e_a1, r.a1, e);
    return _mm256_cvtpd_ps(e);
}

// The rebuilt samples of the row's groups of eight pixels, each group's two vectors of four handed
// to store(j, lo, hi); returns the first pixel left over.
template <typename Store>
int32_t rebuilt_groups(const PIXEL_YC* p, const PIXEL_YC* c, const PIXEL_YC* n, const float* f, int32_t count,
                       Store store)
{
    const pixel_constants k;
    constexpr int32_t chunk = 64;
    rounded_sums sums[chunk / 4];
    const int32_t groups_end = count / 8 * 8;
    for (int32_t j0 = 0; j0 < groups_end; j0 += chunk) {
        const int32_t j1 = std::min(groups_end, j0 + chunk);
        auto sweep = [&](auto wide, int32_t at) {
            constexpr bool w = decltype(wide)::value;
            const luma_pair vp = lumas8<w>(p + at), vc = lumas8<w>(c + at), vn = lumas8<w>(n + at);
            sums[(at - j0) / 4] = rounded4(k, vp.lo, vc.lo, vn.lo);
            sums[(at - j0) / 4 + 1] = rounded4(k, vp.hi, vc.hi, vn.hi);
        };
        int32_t at = j0;
        if (at == 0) {
            sweep(std::false_type{}, 0);
            at = 8;
        }
        for (; at < j1; at += 8) sweep(std::true_type{}, at);
        for (at = j0; at < j1; at += 8) {
            const rounded_sums* const r = &sums[(at - j0) / 4];
            store(at, final4(k, r[0], _mm_loadu_ps(f + at)), final4(k, r[1], _mm_loadu_ps(f + at + 4)));
        }
    }
    return groups_end;
}

void rebuilt_row(const PIXEL_YC* p, const PIXEL_YC* c, const PIXEL_YC* n, const float* f, int32_t count, float* out)
{
    int32_t j = rebuilt_groups(p, c, n, f, count, [&](int32_t at, __m128 lo, __m128 hi) {
        _mm_storeu_ps(out + at, lo);
        _mm_storeu_ps(out + at + 4, hi);
    });
    for (; j < count; ++j) out[j] = lanes_impl::rebuilt_current_sample(p[j].y, c[j].y, n[j].y, f[j]);
}

void rebuilt_luma_row(const PIXEL_YC* p, const PIXEL_YC* c, const PIXEL_YC* n, const float* f, int32_t count,
                      PIXEL_YC* out)
{
    int32_t j =
        rebuilt_groups(p, c, n, f, count, [&](int32_t at, __m128 lo, __m128 hi) { store_lumas(lo, hi, out + at); });
    for (; j < count; ++j) {
        out[j].y = lanes_impl::luma_from_sample(lanes_impl::rebuilt_current_sample(p[j].y, c[j].y, n[j].y, f[j]));
    }
}

// The marks of eight rebuilt samples against the current lumas, all in 16 bits: each sample
// truncated (0x80000000 outside the 32-bit range and for NaN) to its low 16 bits, read back with
// their sign as a stored luma would be, the y members of the 48 bytes of cur picked as store_lumas
// places them. max - min of two signed 16-bit values is their distance, up to 65535, exact as an
// unsigned 16-bit value, and it is greater than limit exactly where the distance less limit,
// saturated at 0, is not 0. Bit k of the result for pixel k.
inline uint32_t marks8(__m128 lo, __m128 hi, __m128i y, __m128i limit)
{
    const __m128i low_words = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i luma = _mm_unpacklo_epi64(_mm_shuffle_epi8(_mm_cvttps_epi32(lo), low_words),
                                            _mm_shuffle_epi8(_mm_cvttps_epi32(hi), low_words));
    const __m128i distance = _mm_sub_epi16(_mm_max_epi16(y, luma), _mm_min_epi16(y, luma));
    const __m128i within = _mm_cmpeq_epi16(_mm_subs_epu16(distance, limit), _mm_setzero_si128());
    return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(within, within))) & 0xffu;
}
inline uint32_t marks8(__m128 lo, __m128 hi, const PIXEL_YC* cur, __m128i limit)
{
    return marks8(lo, hi, lumas8_16(cur), limit);
}
// The same against a row of lumas.
inline uint32_t marks8(__m128 lo, __m128 hi, const int16_t* cur, __m128i limit)
{
    return marks8(lo, hi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur)), limit);
}

// Eight pixels' rough form (lanes_impl::rough_form): the coefficients as vectors. The sample takes
// four roundings here (a product, then three fused steps).
struct rough_constants {
    __m256 p, c, n, f;
    rough_constants()
    {
        constexpr lanes_impl::rough_form k = lanes_impl::rough_form_coefficients();
        p = _mm256_set1_ps(k.p);
        c = _mm256_set1_ps(k.c);
        n = _mm256_set1_ps(k.n);
        f = _mm256_set1_ps(k.f);
    }
};

// The change marks' threshold in the forms the rows' kernels take it: a negative one marks every
// pixel (none is more than 65535 apart), the others compare with the distance clamped to 65535;
// and the rough test of eight pixels against it, which tells the lanes whose rough samples settle
// their marks and the marked ones among them (see lanes_impl::rough_form).
struct mark_test {
    uint32_t every;
    __m128i limit;
    rough_constants k;
    __m256 above, below, in_range, magnitude;
    explicit mark_test(int32_t threshold)
            : every(threshold < 0 ? 0xffu : 0u),
              limit(_mm_set1_epi16(static_cast<int16_t>(std::clamp(threshold, 0, 65535)))),
              above(_mm256_set1_ps(static_cast<float>(std::clamp(threshold, 0, 65535)) + lanes_impl::rough_margin)),
              below(_mm256_set1_ps(static_cast<float>(std::clamp(threshold, 0, 65535)) - lanes_impl::rough_margin)),
              in_range(_mm256_set1_ps(lanes_impl::rough_range)),
              magnitude(_mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)))
    {}
    // Lane bits of the settled lanes and of the marked ones, from the lumas and f in one lane order.
    void take(__m256 vp, __m256 vc, __m256 vn, __m256 vf, uint32_t& settled, uint32_t& marked_bits) const
    {
        __m256 e = _mm256_mul_ps(k.p, vp);
        e = _mm256_fmadd_ps(k.c, vc, e);
        e = _mm256_fmadd_ps(k.n, vn, e);
        e = _mm256_fmadd_ps(k.f, vf, e);
        const __m256 distance = _mm256_and_ps(_mm256_sub_ps(vc, e), magnitude);
        const __m256 usable = _mm256_cmp_ps(_mm256_and_ps(e, magnitude), in_range, _CMP_LE_OQ);
        const __m256 marked = _mm256_cmp_ps(distance, above, _CMP_GT_OQ);
        const __m256 clear = _mm256_cmp_ps(distance, below, _CMP_LT_OQ);
        settled = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_and_ps(usable, _mm256_or_ps(marked, clear))));
        marked_bits = static_cast<uint32_t>(_mm256_movemask_ps(marked));
    }
};

// The lumas of eight pixels as singles, in the lane order 0, 1, 4, 5, 2, 3, 6, 7: each 128-bit half
// takes two lumas from either 32-byte load (from byte -8 and from byte 16), each into the low 16
// bits of a 32-bit element. With its sign bit flipped and the exponent of 2^23 set, such an element
// is the single 2^23 + 32768 + luma, from which one exact subtraction gives the luma. Reads the 8
// bytes before the pixels, so not for a row's first group.
inline __m256 rough_lumas8(const PIXEL_YC* p)
{
    const char* b = reinterpret_cast<const char*>(p);
    // Pixels 0, 1 | 2, 3 at offsets 8, 14 | 4, 10 of bytes -8 | 8, into elements 0, 1 of each half;
    // pixels 4, 5 | 6, 7 likewise from bytes 16 | 32, into elements 2, 3.
    const __m256i first = _mm256_setr_epi8(8, 9, -1, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                           4, 5, -1, -1, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i second = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 8, 9, -1, -1, 14, 15, -1, -1,  //
                                            -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, -1, -1, 10, 11, -1, -1);
    const __m256i words =
        _mm256_or_si256(_mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b - 8)), first),
                        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 16)), second));
    const __m256i biased = _mm256_xor_si256(words, _mm256_set1_epi32(0x4b008000));
    return _mm256_sub_ps(_mm256_castsi256_ps(biased), _mm256_set1_ps(8388608.0f + 32768.0f));
}

// Bit k of a lane mask in the order of rough_lumas8 to bit k of pixel order.
inline uint32_t pixel_order_bits(uint32_t m) { return (m & 0xc3u) | ((m & 0x0cu) << 2) | ((m & 0x30u) >> 2); }

// The rough test's inputs for the group at j: from the pixels, in the lane order of rough_lumas8
// (f's 64-bit pairs 0, 2, 1, 3 and the lane bits put back in pixel order); from a luma plane, in
// pixel order.
struct rough_pixels {
    static __m256 lumas(const PIXEL_YC* q) { return rough_lumas8(q); }
    static __m256 samples(const float* f)
    {
        return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_loadu_ps(f)), 0xd8));
    }
    static uint32_t bits(uint32_t m) { return pixel_order_bits(m); }
};
struct rough_plane {
    static __m256 lumas(const int16_t* q)
    {
        return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))));
    }
    static __m256 samples(const float* f) { return _mm256_loadu_ps(f); }
    static uint32_t bits(uint32_t m) { return m; }
};
inline rough_pixels rough_order(const PIXEL_YC*) { return {}; }
inline rough_plane rough_order(const int16_t*) { return {}; }

// From the pixels or from luma planes.
template <typename Luma>
void rebuilt_mark_row(const Luma* p, const Luma* c, const Luma* n, const float* f, int32_t count, int32_t threshold,
                      uint64_t* bits)
{
    using order = decltype(rough_order(p));
    const int32_t words = (count + 63) / 64;
    for (int32_t k = 0; k < words; ++k) bits[k] = 0;
    const mark_test marks(threshold);
    const pixel_constants k;
    // The exact marks of the group at j.
    auto exact = [&](auto wide, int32_t j) {
        constexpr bool w = decltype(wide)::value;
        const luma_pair vp = lumas8_of<w>(p + j), vc = lumas8_of<w>(c + j), vn = lumas8_of<w>(n + j);
        const __m128 lo = final4(k, rounded4(k, vp.lo, vc.lo, vn.lo), _mm_loadu_ps(f + j));
        const __m128 hi = final4(k, rounded4(k, vp.hi, vc.hi, vn.hi), _mm_loadu_ps(f + j + 4));
        return marks8(lo, hi, c + j, marks.limit);
    };
    // Each group's eight bits are one byte of the words (x86 is little-endian). The rough loads of
    // the pixels read the 8 bytes before a group, so a row's first group takes the exact sums.
    uint8_t* const bytes = reinterpret_cast<uint8_t*>(bits);
    const int32_t groups_end = count / 8 * 8;
    if (groups_end > 0) bytes[0] = static_cast<uint8_t>(exact(std::false_type{}, 0) | marks.every);
    for (int32_t j = 8; j < groups_end; j += 8) {
        uint32_t settled, marked;
        marks.take(order::lumas(p + j), order::lumas(c + j), order::lumas(n + j), order::samples(f + j), settled,
                   marked);
        const uint32_t m = settled == 0xffu ? order::bits(marked) : exact(std::true_type{}, j);
        bytes[j / 8] = static_cast<uint8_t>(m | marks.every);
    }
    lanes_impl::rebuilt_marks_from(p, c, n, f, groups_end, count, threshold, bits);
}

// The vertical pass's column suppressor on blocks of eight lines.
using reg = __m256;

// The eight tests between rows p and p + k of the run (k = 1 .. 4) are those the backward pattern
// of row p + k makes with row p: sign bits compare alike either way, and x - q is exactly -(q - x).
// So each pair is tested once, its result carried in the sign bit of a mask: the forward pattern of
// row p is the and of its four tests; the backward pattern of row p collects in an accumulator
// over the four rows before it. A row is final once tested, so it is rewritten in place.
struct column_tests {
    reg same_limit, opposite_limit, magnitude;
    // Sign bit set where the pair passes the tests at distance k (odd: opposite signs).
    template <bool Odd>
    reg pair(reg c, reg q) const
    {
        const reg within =
            _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(c, q), magnitude), Odd ? opposite_limit : same_limit, _CMP_LT_OQ);
        const reg opposite = _mm256_xor_ps(c, q);
        return Odd ? _mm256_and_ps(within, opposite) : _mm256_andnot_ps(opposite, within);
    }
};

template <bool Forward, bool Store = true>
inline void column_row(const column_tests& t, float* x, int32_t p, int32_t last, reg& b0, reg& b1, reg& b2, reg& b3)
{
    auto row = [&](int32_t q) { return _mm256_load_ps(x + (q < last ? q : last) * 8); };
    const reg c = _mm256_load_ps(x + p * 8);
    const reg t1 = t.pair<true>(c, row(p + 1));
    const reg t2 = t.pair<false>(c, row(p + 2));
    const reg t3 = t.pair<true>(c, row(p + 3));
    const reg t4 = t.pair<false>(c, row(p + 4));
    reg zero_here = b0;  // the backward pattern of row p
    if (Forward) zero_here = _mm256_or_ps(zero_here, _mm256_and_ps(_mm256_and_ps(t1, t2), _mm256_and_ps(t3, t4)));
    b0 = _mm256_and_ps(b1, t1);
    b1 = _mm256_and_ps(b2, t2);
    b2 = _mm256_and_ps(b3, t3);
    b3 = t4;
    if (Store) _mm256_store_ps(x + p * 8, _mm256_blendv_ps(c, _mm256_setzero_ps(), zero_here));
}

// The rows of each run of blocks in turn. The backward patterns of a run's first rows take the tests
// of the four rows before it, which no run rewrites: runs of blocks lie at least a block apart.
void suppress_columns_blocks_avx2(float* line, float* /*scratch*/, float same_sign_limit, float opposite_sign_limit,
                                  uint64_t blocks)
{
    constexpr int32_t run = 256;
    float* const x = line + run * 8;
    const column_tests t{_mm256_set1_ps(same_sign_limit), _mm256_set1_ps(opposite_sign_limit),
                         _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))};
    static_assert(run / 4 == 64, "a bit for every block of the run");
    for_each_block_run(blocks, 4, [&](int32_t from, int32_t to) {
        // b0 .. b3 collect the backward patterns of rows p .. p + 3; rows 0 .. 3 have none.
        reg b0 = _mm256_setzero_ps(), b1 = b0, b2 = b0, b3 = b0;
        for (int32_t p = from >= 4 ? from - 4 : 0; p < from; ++p)
            column_row<true, false>(t, x, p, run - 1, b0, b1, b2, b3);
        for (int32_t p = from; p < to; ++p) {
            // The last four have no forward pattern; tests past the run (read at its last row) would
            // only reach rows after it.
            if (p <= run - 5) {
                column_row<true>(t, x, p, run - 1, b0, b1, b2, b3);
            } else {
                column_row<false>(t, x, p, run - 1, b0, b1, b2, b3);
            }
        }
    });
}

void suppress_columns_avx2(float* line, float* scratch, float same_sign_limit, float opposite_sign_limit)
{
    suppress_columns_blocks_avx2(line, scratch, same_sign_limit, opposite_sign_limit, ~uint64_t{0});
}

}  // namespace

// The avx2 set's lane blocks, 8 lanes: every member, as the lane count changes; the temporal
// detail pass's pixel rows eight pixels at once.
void d4_lanes_kernels_init_avx2(d4_lanes_kernels& k)
{
    k.name = "avx2";
    lanes_impl::set_lane_members<avx2_lanes>(k);
    k.suppress_column = suppress_columns_avx2;
    k.suppress_column_blocks = suppress_columns_blocks_avx2;
    k.kept_row = kept_row<PIXEL_YC>;
    k.kept_row_lumas = kept_row<int16_t>;
    k.rebuilt_row = rebuilt_row;
    k.rebuilt_luma_row = rebuilt_luma_row;
    k.rebuilt_mark_row = rebuilt_mark_row<PIXEL_YC>;
    k.rebuilt_mark_row_lumas = rebuilt_mark_row<int16_t>;
}

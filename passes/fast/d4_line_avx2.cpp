// AVX2 line operations: eight outputs per step, each with the products, summation order and
// rounding of the column-0 operation (see d4_forward_c and its siblings in wavelet/wavelet_c.cpp).
// Only this file is built with -mavx2; nothing here runs unless cpu_runs_avx2() said so. Lengths
// the wide steps do not divide go to the column-0 operation itself.
#include <immintrin.h>

#include <cstdint>

#include "passes/fast/d4_line.h"
#include "wavelet/d4_common.h"
#include "wavelet/filter_state.h"

namespace {

using d4::h0;
using d4::h1;
using d4::h2;
using d4::h3;

using reg = __m256;

inline reg splat(float v) { return _mm256_set1_ps(v); }
inline reg mul(reg a, reg b) { return _mm256_mul_ps(a, b); }
inline reg add(reg a, reg b) { return _mm256_add_ps(a, b); }

// Elements 0, 2, .., 14 and 1, 3, .., 15 of the sixteen floats lo:hi.
inline reg evens(reg lo, reg hi)
{
    const reg s = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));  // lo0 lo2 hi0 hi2 | lo4 lo6 hi4 hi6
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(s), _MM_SHUFFLE(3, 1, 2, 0)));
}

inline reg odds(reg lo, reg hi)
{
    const reg s = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(s), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Stores e0 o0 e1 o1 .. e7 o7 at dst[0, 16).
inline void store_interleaved(float* dst, reg e, reg o)
{
    const reg lo = _mm256_unpacklo_ps(e, o);  // e0 o0 e1 o1 | e4 o4 e5 o5
    const reg hi = _mm256_unpackhi_ps(e, o);  // e2 o2 e3 o3 | e6 o6 e7 o7
    _mm256_storeu_ps(dst, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(dst + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}

// Approximations and details k .. k+7 from x[2k .. 2k+17]: ((t0+t1)+t2)+t3 and ((u0+u1)+u3)+u2.
inline void forward_block(const float* x, float* approx, float* detail)
{
    const reg lo = _mm256_loadu_ps(x), hi = _mm256_loadu_ps(x + 8);
    const reg lo2 = _mm256_loadu_ps(x + 2), hi2 = _mm256_loadu_ps(x + 10);
    const reg x0 = evens(lo, hi), x1 = odds(lo, hi), x2 = evens(lo2, hi2), x3 = odds(lo2, hi2);
    reg a = add(mul(x0, splat(h0)), mul(x1, splat(h1)));
    a = add(a, mul(x2, splat(h2)));
    a = add(a, mul(x3, splat(h3)));
    reg d = add(mul(x0, splat(h3)), mul(x1, splat(-h2)));
    d = add(d, mul(x3, splat(-h0)));
    d = add(d, mul(x2, splat(h1)));
    _mm256_storeu_ps(approx, a);
    _mm256_storeu_ps(detail, d);
}

// The samples of the last wide step, which wrap around the line's end: x[n-16, n) and x[0, 8).
inline void wrapped_tail(const float* src, int32_t n, float* tail)
{
    _mm256_storeu_ps(tail, _mm256_loadu_ps(src + n - 16));
    _mm256_storeu_ps(tail + 8, _mm256_loadu_ps(src + n - 8));
    _mm256_storeu_ps(tail + 16, _mm256_loadu_ps(src));
}

void d4_forward_avx2(const float* src, int32_t n, float* dst)
{
    if (n % 16 != 0) {
        wavelet_transform(op_d4_forward, 0)(src, n, dst);
        return;
    }
    const int32_t m = n / 2;
    for (int32_t k = 0; k < m - 8; k += 8) forward_block(src + 2 * k, dst + k, dst + m + k);
    float tail[24];
    wrapped_tail(src, n, tail);
    forward_block(tail, dst + m - 8, dst + 2 * m - 8);
}

// Output pairs k .. k+7 from A[k-1 .. k+7] and D[k-1 .. k+7] (ap and dp start at k-1). The first
// two pairs of a line sum ((a+a')+d)+d', all others ((a+d)+a')+d'.
inline void inverse_block(const float* a, const float* ap, const float* d, const float* dp, float* dst, bool first)
{
    const reg A = _mm256_loadu_ps(a), Ap = _mm256_loadu_ps(ap), D = _mm256_loadu_ps(d), Dp = _mm256_loadu_ps(dp);
    const reg ea = mul(A, splat(h0)), ed = mul(D, splat(h3)), eap = mul(Ap, splat(h2)), edp = mul(Dp, splat(h1));
    const reg oa = mul(A, splat(h1)), od = mul(D, splat(-h2)), oap = mul(Ap, splat(h3)), odp = mul(Dp, splat(-h0));
    reg e = add(add(ea, ed), eap);
    reg o = add(add(oa, od), oap);
    if (first) {
        const reg e_first = add(add(ea, eap), ed);
        const reg o_first = add(add(oa, oap), od);
        e = _mm256_blend_ps(e, e_first, 0x03);
        o = _mm256_blend_ps(o, o_first, 0x03);
    }
    e = add(e, edp);
    o = add(o, odp);
    store_interleaved(dst, e, o);
}

void d4_inverse_avx2(const float* src, int32_t m, float* dst)
{
    if (m % 8 != 0) {
        wavelet_transform(op_d4_inverse, 0)(src, m, dst);
        return;
    }
    const float* A = src;
    const float* D = src + m;
    float ap[8], dp[8];  // A[-1 .. 6] and D[-1 .. 6]: the first pair wraps onto the last
    ap[0] = A[m - 1];
    dp[0] = D[m - 1];
    for (int32_t k = 0; k < 7; ++k) {
        ap[k + 1] = A[k];
        dp[k + 1] = D[k];
    }
    inverse_block(A, ap, D, dp, dst, true);
    for (int32_t k = 8; k < m; k += 8) inverse_block(A + k, A + k - 1, D + k, D + k - 1, dst + 2 * k, false);
}

// Approximations k .. k+7 of the odd phase from x[2k+1 .. 2k+18]: ((t0+t1)+t2)+t3.
inline void approx_forward_block(const float* x, float* dst)
{
    const reg lo = _mm256_loadu_ps(x), hi = _mm256_loadu_ps(x + 8);
    const reg lo2 = _mm256_loadu_ps(x + 2), hi2 = _mm256_loadu_ps(x + 10);
    const reg lo4 = _mm256_loadu_ps(x + 4), hi4 = _mm256_loadu_ps(x + 12);
    reg s = add(mul(odds(lo, hi), splat(h0)), mul(evens(lo2, hi2), splat(h1)));
    s = add(s, mul(odds(lo2, hi2), splat(h2)));
    s = add(s, mul(evens(lo4, hi4), splat(h3)));
    _mm256_storeu_ps(dst, s);
}

void d4_approx_forward_avx2(const float* src, int32_t n, float* dst)
{
    if (n % 16 != 0) {
        wavelet_transform(op_d4_approx_forward, 0)(src, n, dst);
        return;
    }
    const int32_t m = n / 2;
    for (int32_t k = 0; k < m - 8; k += 8) approx_forward_block(src + 2 * k, dst + k);
    // The last step's first four outputs are single precision like the rest; its other four come
    // from the double-precision end.
    float tail[24];
    wrapped_tail(src, n, tail);
    approx_forward_block(tail, dst + m - 8);
    d4::approx_forward_double_end(src, n, dst);
}

// Outputs y[2k .. 2k+15] of the odd-phase synthesis from A[k-2 .. k+7] (a starts at k-2):
// y[2k] = h3*A[k-2] + h1*A[k-1] and y[2k+1] = h2*A[k-1] + h0*A[k].
inline void approx_inverse_block(const float* a, float* dst)
{
    const reg A2 = _mm256_loadu_ps(a), A1 = _mm256_loadu_ps(a + 1), A0 = _mm256_loadu_ps(a + 2);
    const reg e = add(mul(A2, splat(h3)), mul(A1, splat(h1)));
    const reg o = add(mul(A1, splat(h2)), mul(A0, splat(h0)));
    store_interleaved(dst, e, o);
}

void d4_approx_inverse_avx2(const float* src, int32_t m, float* dst)
{
    if (m % 8 != 0) {
        wavelet_transform(op_d4_approx_inverse, 0)(src, m, dst);
        return;
    }
    float first[10];  // A[-2 .. 7]
    first[0] = src[m - 2];
    first[1] = src[m - 1];
    for (int32_t k = 0; k < 8; ++k) first[k + 2] = src[k];
    approx_inverse_block(first, dst);
    for (int32_t k = 8; k < m; k += 8) approx_inverse_block(src + k - 2, dst + 2 * k);
    d4::approx_inverse_double_ends(src, m, dst);
}

// The seven tests of suppress_dot_pattern between c and its neighbours q1 .. q4, as lane masks:
// products and differences in single precision, every "less" strict.
template <int32_t Width>
struct mask_ops;

template <>
struct mask_ops<8> {
    using R = __m256;
    static __m256 load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, __m256 v) { _mm256_storeu_ps(p, v); }
    static __m256 set1(float v) { return _mm256_set1_ps(v); }
    static __m256 zero() { return _mm256_setzero_ps(); }
    static __m256 mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
    static __m256 abs_diff(__m256 q, __m256 c) { return _mm256_andnot_ps(set1(-0.0f), _mm256_sub_ps(q, c)); }
    static __m256 lt(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static __m256 ge(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    static __m256 bit_and(__m256 a, __m256 b) { return _mm256_and_ps(a, b); }
    static __m256 andnot(__m256 a, __m256 b) { return _mm256_andnot_ps(a, b); }
};

template <>
struct mask_ops<4> {
    using R = __m128;
    static __m128 load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, __m128 v) { _mm_storeu_ps(p, v); }
    static __m128 set1(float v) { return _mm_set1_ps(v); }
    static __m128 zero() { return _mm_setzero_ps(); }
    static __m128 mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
    static __m128 abs_diff(__m128 q, __m128 c) { return _mm_andnot_ps(set1(-0.0f), _mm_sub_ps(q, c)); }
    static __m128 lt(__m128 a, __m128 b) { return _mm_cmplt_ps(a, b); }
    static __m128 ge(__m128 a, __m128 b) { return _mm_cmpge_ps(a, b); }
    static __m128 bit_and(__m128 a, __m128 b) { return _mm_and_ps(a, b); }
    static __m128 andnot(__m128 a, __m128 b) { return _mm_andnot_ps(a, b); }
};

struct limits {
    float far, mid, near;
};

// Zeroes out[p .. p+width) where the pattern at distance step holds for c[p ..]; source is what
// out is combined with (c itself in the first sweep, out in the second).
template <int32_t Width>
inline void pattern_step(const float* c, int32_t p, int32_t step, const limits& lim, const float* source, float* out)
{
    using V = mask_ops<Width>;
    using R = typename V::R;
    const R zero = V::zero();
    const R cp = V::load(c + p);
    const R q1 = V::load(c + p + step), q2 = V::load(c + p + 2 * step), q3 = V::load(c + p + 3 * step),
            q4 = V::load(c + p + 4 * step);
    R m = V::lt(V::mul(cp, q1), zero);
    m = V::bit_and(m, V::lt(V::abs_diff(q1, cp), V::set1(lim.near)));
    m = V::bit_and(m, V::ge(V::mul(cp, q2), zero));
    m = V::bit_and(m, V::lt(V::abs_diff(q2, cp), V::set1(lim.mid)));
    m = V::bit_and(m, V::lt(V::mul(cp, q3), zero));
    m = V::bit_and(m, V::ge(V::mul(cp, q4), zero));
    m = V::bit_and(m, V::lt(V::abs_diff(q4, cp), V::set1(lim.far)));
    V::store(out + p, V::andnot(m, V::load(source + p)));
}

void suppress_dot_pattern_avx2(filter_state* st, int32_t n, float* line, float lim_far, float lim_mid, float lim_near)
{
    if (n % 8 != 0 || n < 16) {
        wavelet_suppress(0)(st, n, line, lim_far, lim_mid, lim_near);
        return;
    }
    for (int32_t lane = 0; lane < 4; ++lane) {
        st->lim_far_vec[lane] = lim_far;
        st->lim_mid_vec[lane] = lim_mid;
        st->lim_near_vec[lane] = lim_near;
    }
    const limits lim{lim_far, lim_mid, lim_near};
    const float* c = line + n;
    float* out = st->line_a;
    // Forward pattern for p = 0 .. n-5, then the last four as they are.
    int32_t p = 0;
    for (; p + 8 <= n - 4; p += 8) pattern_step<8>(c, p, 1, lim, c, out);
    pattern_step<4>(c, p, 1, lim, c, out);
    _mm_storeu_ps(out + n - 4, _mm_loadu_ps(c + n - 4));
    // Backward pattern for p = 4 .. n-1, on top of the first sweep's result.
    for (p = 4; p + 8 <= n; p += 8) pattern_step<8>(c, p, -1, lim, out, out);
    pattern_step<4>(c, p, -1, lim, out, out);
    for (int32_t i = 0; i < n; i += 8) _mm256_storeu_ps(line + n + i, _mm256_loadu_ps(out + i));
}

const d4_line_ops ops{"avx2", d4_forward_avx2, d4_inverse_avx2, d4_approx_forward_avx2, d4_approx_inverse_avx2,
                      suppress_dot_pattern_avx2};

}  // namespace

const d4_line_ops* d4_line_avx2() { return &ops; }

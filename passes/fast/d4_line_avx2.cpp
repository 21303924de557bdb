// AVX2 line operations: eight outputs per step, each with the products, summation order and
// rounding of the column-0 operation (see d4_forward_c and its siblings in wavelet/d4_c.cpp).
// Only this file is built with -mavx2; nothing here runs unless the processor module chose the avx2 set. Lengths
// the wide steps do not divide go to the column-0 operation itself.
#include <immintrin.h>

#include <cstdint>

#include "passes/fast/d4_lanes.h"
#include "passes/fast/d4_line.h"
#include "wavelet/d4_common.h"

namespace {

using d4::h0;
using d4::h1;
using d4::h2;
using d4::h3;

using reg = __m256;

inline reg splat(float v) { return _mm256_set1_ps(v); }
inline reg mul(reg a, reg b) { return _mm256_mul_ps(a, b); }
inline reg add(reg a, reg b) { return _mm256_add_ps(a, b); }

// Stores e0 o0 e1 o1 .. e7 o7 at dst[0, 16).
inline void store_interleaved(float* dst, reg e, reg o)
{
    const reg lo = _mm256_unpacklo_ps(e, o);  // e0 o0 e1 o1 | e4 o4 e5 o5
    const reg hi = _mm256_unpackhi_ps(e, o);  // e2 o2 e3 o3 | e6 o6 e7 o7
    _mm256_storeu_ps(dst, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(dst + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}

// Elements 0, 2, 8, 10, 4, 6, 12, 14 and 1, 3, 9, 11, 5, 7, 13, 15 of the sixteen floats lo:hi:
// in-lane shuffles only. Sums over such vectors come out in the order k0 k1 k4 k5 k2 k3 k6 k7,
// which in_order puts right once per result instead of once per operand.
inline reg evens_mixed(reg lo, reg hi) { return _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)); }
inline reg odds_mixed(reg lo, reg hi) { return _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)); }
inline reg in_order(reg v)
{
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Approximations and details k .. k+7 from x[2k .. 2k+17]: ((t0+t1)+t2)+t3 and ((u0+u1)+u3)+u2.
inline void forward_block(const float* x, float* approx, float* detail)
{
    const reg lo = _mm256_loadu_ps(x), hi = _mm256_loadu_ps(x + 8);
    const reg lo2 = _mm256_loadu_ps(x + 2), hi2 = _mm256_loadu_ps(x + 10);
    const reg x0 = evens_mixed(lo, hi), x1 = odds_mixed(lo, hi), x2 = evens_mixed(lo2, hi2), x3 = odds_mixed(lo2, hi2);
    reg a = add(mul(x0, splat(h0)), mul(x1, splat(h1)));
    a = add(a, mul(x2, splat(h2)));
    a = add(a, mul(x3, splat(h3)));
    reg d = add(mul(x0, splat(h3)), mul(x1, splat(-h2)));
    d = add(d, mul(x3, splat(-h0)));
    d = add(d, mul(x2, splat(h1)));
    _mm256_storeu_ps(approx, in_order(a));
    _mm256_storeu_ps(detail, in_order(d));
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

// Output pairs 0 .. 7, whose first pair wraps onto the last coefficients.
inline void inverse_first_block(const float* A, const float* D, int32_t m, float* dst)
{
    float ap[8], dp[8];  // A[-1 .. 6] and D[-1 .. 6]
    ap[0] = A[m - 1];
    dp[0] = D[m - 1];
    for (int32_t k = 0; k < 7; ++k) {
        ap[k + 1] = A[k];
        dp[k + 1] = D[k];
    }
    inverse_block(A, ap, D, dp, dst, true);
}

void d4_inverse_avx2(const float* src, int32_t m, float* dst)
{
    if (m % 8 != 0) {
        wavelet_transform(op_d4_inverse, 0)(src, m, dst);
        return;
    }
    const float* A = src;
    const float* D = src + m;
    inverse_first_block(A, D, m, dst);
    for (int32_t k = 8; k < m; k += 8) inverse_block(A + k, A + k - 1, D + k, D + k - 1, dst + 2 * k, false);
}

// Approximations k .. k+7 of the odd phase from x[2k+1 .. 2k+18]: ((t0+t1)+t2)+t3.
inline void approx_forward_block(const float* x, float* dst)
{
    const reg lo = _mm256_loadu_ps(x), hi = _mm256_loadu_ps(x + 8);
    const reg lo2 = _mm256_loadu_ps(x + 2), hi2 = _mm256_loadu_ps(x + 10);
    const reg lo4 = _mm256_loadu_ps(x + 4), hi4 = _mm256_loadu_ps(x + 12);
    reg s = add(mul(odds_mixed(lo, hi), splat(h0)), mul(evens_mixed(lo2, hi2), splat(h1)));
    s = add(s, mul(odds_mixed(lo2, hi2), splat(h2)));
    s = add(s, mul(evens_mixed(lo4, hi4), splat(h3)));
    _mm256_storeu_ps(dst, in_order(s));
}

// The last step, which wraps around the line's end: its first four outputs are single precision
// like the rest; its other four come from the double-precision end.
inline void approx_forward_last_block(const float* src, int32_t n, float* dst)
{
    float tail[24];
    wrapped_tail(src, n, tail);
    approx_forward_block(tail, dst + n / 2 - 8);
    // The row length as a constant turns the end's index wrapping into masks.
    if (n == 1024) {
        d4::approx_forward_double_end(src, 1024, dst);
    } else {
        d4::approx_forward_double_end(src, n, dst);
    }
}

void d4_approx_forward_avx2(const float* src, int32_t n, float* dst)
{
    if (n % 16 != 0) {
        wavelet_transform(op_d4_approx_forward, 0)(src, n, dst);
        return;
    }
    const int32_t m = n / 2;
    for (int32_t k = 0; k < m - 8; k += 8) approx_forward_block(src + 2 * k, dst + k);
    approx_forward_last_block(src, n, dst);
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

// The two double-precision ends; the row length as a constant turns their index wrapping into masks.
inline void approx_inverse_ends(const float* src, int32_t m, float* dst)
{
    if (m == 512) {
        d4::approx_inverse_double_ends(src, 512, dst);
    } else {
        d4::approx_inverse_double_ends(src, m, dst);
    }
}

// Outputs y[0 .. 15], which read A[-2] and A[-1], the last two.
inline void approx_inverse_first_block(const float* src, int32_t m, float* dst)
{
    float first[10];  // A[-2 .. 7]
    first[0] = src[m - 2];
    first[1] = src[m - 1];
    for (int32_t k = 0; k < 8; ++k) first[k + 2] = src[k];
    approx_inverse_block(first, dst);
}

void d4_approx_inverse_avx2(const float* src, int32_t m, float* dst)
{
    if (m % 8 != 0) {
        wavelet_transform(op_d4_approx_inverse, 0)(src, m, dst);
        return;
    }
    approx_inverse_first_block(src, m, dst);
    for (int32_t k = 8; k < m; k += 8) approx_inverse_block(src + k - 2, dst + 2 * k);
    approx_inverse_ends(src, m, dst);
}

// suppress_dot_pattern tests each pair of coefficients at distance k = 1 .. 4 twice: once in the
// forward pattern of the first and once in the backward pattern of the second. Products commute
// and q - c is exactly -(c - q), so both give the same answer: each pair is tested once here. A
// step takes positions p .. p + 7 with their neighbours p + 1 .. p + 11; the backward pattern of
// position p + i needs the pairs that start at p + i - k, which are this step's and the previous
// step's pair results, moved up by k lanes.
inline reg abs_diff(reg q, reg c) { return _mm256_andnot_ps(splat(-0.0f), _mm256_sub_ps(q, c)); }
inline reg less(reg a, reg b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
inline reg at_least(reg a, reg b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }

// Lanes i of the result: lane i - K of cur, or lane 8 + i - K of prev where i < K.
template <int32_t K>
inline reg ending_here(reg cur, reg prev)
{
    const __m256i mid = _mm256_castps_si256(_mm256_permute2f128_ps(prev, cur, 0x21));  // prev hi | cur lo
    if (K == 4) return _mm256_castsi256_ps(mid);
    return _mm256_castsi256_ps(_mm256_alignr_epi8(_mm256_castps_si256(cur), mid, 16 - 4 * K));
}

// The suppressor's limits, and the pair tests of the step before (no pair ends before position 0,
// so positions 0 .. 3 find no backward pattern).
struct suppress_limits {
    reg near, mid, far;
};
struct pair_tests {
    reg t1, t2, t3, t4;
};

inline pair_tests pairs_of(const suppress_limits& l, const float* x)
{
    const reg zero = _mm256_setzero_ps();
    const reg cp = _mm256_loadu_ps(x);
    const reg q1 = _mm256_loadu_ps(x + 1), q2 = _mm256_loadu_ps(x + 2), q3 = _mm256_loadu_ps(x + 3),
              q4 = _mm256_loadu_ps(x + 4);
    return {_mm256_and_ps(less(mul(cp, q1), zero), less(abs_diff(q1, cp), l.near)),
            _mm256_and_ps(at_least(mul(cp, q2), zero), less(abs_diff(q2, cp), l.mid)), less(mul(cp, q3), zero),
            _mm256_and_ps(at_least(mul(cp, q4), zero), less(abs_diff(q4, cp), l.far))};
}

// Positions p .. p + 7 from x = their coefficients and the eleven after them, into c and out; a step
// rewrites only its own positions, after reading everything it needs.
inline void suppress_step(const suppress_limits& l, const float* x, float* c, float* out, int32_t p, bool last_step,
                          pair_tests& prev)
{
    const reg zero = _mm256_setzero_ps();
    const pair_tests t = pairs_of(l, x);
    const reg cp = _mm256_loadu_ps(x);
    reg forward = _mm256_and_ps(_mm256_and_ps(t.t1, t.t2), _mm256_and_ps(t.t3, t.t4));
    if (last_step) forward = _mm256_blend_ps(forward, zero, 0xf0);  // the last four have none
    reg backward = _mm256_and_ps(ending_here<1>(t.t1, prev.t1), ending_here<2>(t.t2, prev.t2));
    backward = _mm256_and_ps(backward, _mm256_and_ps(ending_here<3>(t.t3, prev.t3), ending_here<4>(t.t4, prev.t4)));
    prev = t;
    const reg result = _mm256_andnot_ps(_mm256_or_ps(forward, backward), cp);
    _mm256_storeu_ps(out + p, result);
    _mm256_storeu_ps(c + p, result);
}

suppress_limits start_suppress(const suppress_work& work, float lim_far, float lim_mid, float lim_near)
{
    for (int32_t lane = 0; lane < 4; ++lane) {
        work.lim_far_vec[lane] = lim_far;
        work.lim_mid_vec[lane] = lim_mid;
        work.lim_near_vec[lane] = lim_near;
    }
    return {splat(lim_near), splat(lim_mid), splat(lim_far)};
}

// The last step's neighbours past the run read zeros: only pairs reaching past the run see them,
// and no pattern of a position in the run uses such a pair. The run's last eight coefficients go
// to last[0, 8) before any step rewrites them.
inline void take_last(const float* c, int32_t n, float* last)
{
    _mm256_store_ps(last, _mm256_loadu_ps(c + n - 8));
    _mm256_store_ps(last + 8, _mm256_setzero_ps());
}

}  // namespace

// External: the AVX2 suppressor table (line_rows_avx2.cpp) holds it.
void suppress_dot_pattern_avx2(const suppress_work& work, int32_t n, float* line, float lim_far, float lim_mid,
                               float lim_near)
{
    if (n % 8 != 0 || n < 16) {
        wavelet_suppress(0)(work, n, line, lim_far, lim_mid, lim_near);
        return;
    }
    const suppress_limits l = start_suppress(work, lim_far, lim_mid, lim_near);
    float* const c = line + n;
    float* const out = work.line_a;
    alignas(32) float last[16];
    take_last(c, n, last);
    const reg zero = _mm256_setzero_ps();
    pair_tests prev{zero, zero, zero, zero};
    int32_t p = 0;
    for (; p + 8 < n; p += 8) suppress_step(l, c + p, c, out, p, false, prev);
    suppress_step(l, last, c, out, p, true, prev);
}

namespace {

// The block forms (d4_line_blocks_fn): the same steps for the blocks taken, a run of adjacent
// blocks at a time.
void d4_forward_blocks_avx2(const float* src, int32_t n, float* dst, uint64_t blocks)
{
    const int32_t m = n / 2;
    const int32_t last = m / 8 - 1;
    for_each_block_run(blocks, 1, [&](int32_t from, int32_t to) {
        const int32_t plain_to = to < last ? to : last;
        for (int32_t b = from; b < plain_to; ++b) forward_block(src + 16 * b, dst + 8 * b, dst + m + 8 * b);
        if (from <= last && to > last) {
            float tail[24];
            wrapped_tail(src, n, tail);
            forward_block(tail, dst + m - 8, dst + 2 * m - 8);
        }
    });
}

void d4_inverse_blocks_avx2(const float* src, int32_t m, float* dst, uint64_t blocks)
{
    const float* A = src;
    const float* D = src + m;
    const int32_t end = m / 8;
    for_each_block_run(blocks, 1, [&](int32_t from, int32_t to) {
        if (from == 0) {
            inverse_first_block(A, D, m, dst);
            from = 1;
        }
        to = to < end ? to : end;
        for (int32_t k = 8 * from; k < 8 * to; k += 8)
            inverse_block(A + k, A + k - 1, D + k, D + k - 1, dst + 2 * k, false);
    });
}

void d4_approx_forward_blocks_avx2(const float* src, int32_t n, float* dst, uint64_t blocks)
{
    const int32_t m = n / 2;
    const int32_t last = m / 8 - 1;
    for_each_block_run(blocks, 1, [&](int32_t from, int32_t to) {
        const int32_t plain_to = to < last ? to : last;
        for (int32_t b = from; b < plain_to; ++b) approx_forward_block(src + 16 * b, dst + 8 * b);
        if (from <= last && to > last) approx_forward_last_block(src, n, dst);
    });
}

void d4_approx_inverse_blocks_avx2(const float* src, int32_t m, float* dst, uint64_t blocks)
{
    const int32_t end = m / 8;
    for_each_block_run(blocks, 1, [&](int32_t from, int32_t to) {
        if (from == 0) {
            approx_inverse_first_block(src, m, dst);
            from = 1;
        }
        to = to < end ? to : end;
        for (int32_t k = 8 * from; k < 8 * to; k += 8) approx_inverse_block(src + k - 2, dst + 2 * k);
    });
    if ((blocks & (uint64_t{1} | uint64_t{1} << (end - 1))) != 0) approx_inverse_ends(src, m, dst);
}

}  // namespace

// The positions of some blocks, a run of adjacent blocks at a time; each run takes the tests of the
// positions before it from the block before it, which no step of this call rewrites (runs lie a
// block apart at least).
void suppress_dot_pattern_blocks_avx2(const suppress_work& work, int32_t n, float* line, float lim_far, float lim_mid,
                                      float lim_near, uint64_t blocks)
{
    const suppress_limits l = start_suppress(work, lim_far, lim_mid, lim_near);
    float* const c = line + n;
    float* const out = work.line_a;
    const int32_t end = n / 8;
    alignas(32) float last[16];
    take_last(c, n, last);
    for_each_block_run(blocks, 1, [&](int32_t from, int32_t to) {
        if (from >= end) return;
        to = to < end ? to : end;
        const reg zero = _mm256_setzero_ps();
        pair_tests prev = from == 0 ? pair_tests{zero, zero, zero, zero} : pairs_of(l, c + 8 * from - 8);
        const int32_t plain_to = to < end - 1 ? to : end - 1;
        for (int32_t p = 8 * from; p < 8 * plain_to; p += 8) suppress_step(l, c + p, c, out, p, false, prev);
        if (to == end) suppress_step(l, last, c, out, n - 8, true, prev);
    });
}

void d4_line_kernels_init_avx2(d4_line_kernels& k)
{
    k.name = "avx2";
    k.forward = d4_forward_avx2;
    k.inverse = d4_inverse_avx2;
    k.approx_forward = d4_approx_forward_avx2;
    k.approx_inverse = d4_approx_inverse_avx2;
    k.forward_blocks = d4_forward_blocks_avx2;
    k.inverse_blocks = d4_inverse_blocks_avx2;
    k.approx_forward_blocks = d4_approx_forward_blocks_avx2;
    k.approx_inverse_blocks = d4_approx_inverse_blocks_avx2;
    k.dot_pattern = suppress_dot_pattern_avx2;
    k.dot_pattern_blocks = suppress_dot_pattern_blocks_avx2;
    k.by_blocks = true;
}

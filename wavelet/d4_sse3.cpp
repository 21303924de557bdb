// Column 1: the SSE3 variants. d4_forward and d4_approx_forward sum each output's products as
// (t0+t1)+(t2+t3) through horizontal adds, so they may differ from column 0 in the last bit; the
// two synthesis operations give column 0's bits and differ from it only in how they load their
// constant vectors. The contract is stated on the scalar twins in wavelet/d4_c.cpp.
#include <pmmintrin.h>

#include <cstdint>

#include "wavelet/d4_common.h"
#include "wavelet/d4_synthesis.h"
#include "wavelet/d4_x86.h"

using d4::h0;
using d4::h1;
using d4::h2;
using d4::h3;

namespace {

alignas(16) const float low_pass[4] = {h0, h1, h2, h3};
alignas(16) const float high_pass[4] = {h3, -h2, h1, -h0};

// Coefficient pairs that the synthesis constants repeat in both halves of their vectors.
alignas(16) const float inverse_pairs[8] = {h0, h1, h3, -h2, h2, h3, h1, -h0};
alignas(16) const float approx_inverse_pairs[4] = {h3, h2, h1, h0};

inline __m128 load_pair_twice(const float* pair)
{
    return _mm_castpd_ps(_mm_loaddup_pd(reinterpret_cast<const double*>(pair)));
}

// Four outputs from the quadruples q0..q3: each lane the sum (t0+t1)+(t2+t3) of one quadruple.
inline __m128 dot4(__m128 q0, __m128 q1, __m128 q2, __m128 q3, __m128 filter)
{
    const __m128 lo = _mm_hadd_ps(_mm_mul_ps(q0, filter), _mm_mul_ps(q1, filter));
    const __m128 hi = _mm_hadd_ps(_mm_mul_ps(q2, filter), _mm_mul_ps(q3, filter));
    return _mm_hadd_ps(lo, hi);
}

}  // namespace

void d4_forward_sse3(const float* src, int32_t n, float* dst)
{
    const int32_t m = n / 2;
    const __m128 lp = _mm_load_ps(low_pass);
    const __m128 hp = _mm_load_ps(high_pass);
    // Blocks of eight samples give outputs k .. k+3; the last block wraps onto x[0], x[1].
    for (int32_t i = 0; i < n; i += 8) {
        const __m128 q0 = _mm_load_ps(src + i);
        const __m128 q1 = _mm_loadu_ps(src + i + 2);
        const __m128 q2 = _mm_load_ps(src + i + 4);
        const __m128 q3 = i + 8 < n ? _mm_loadu_ps(src + i + 6)
                                    : _mm_shuffle_ps(q2, _mm_load_ps(src), _MM_SHUFFLE(1, 0, 3, 2));
        _mm_store_ps(dst + i / 2, dot4(q0, q1, q2, q3, lp));
        _mm_store_ps(dst + m + i / 2, dot4(q0, q1, q2, q3, hp));
    }
}

void d4_inverse_sse3(const float* src, int32_t m, float* dst)
{
    const inverse_constants c = {load_pair_twice(inverse_pairs), load_pair_twice(inverse_pairs + 2),
                                 load_pair_twice(inverse_pairs + 4), load_pair_twice(inverse_pairs + 6)};
    d4_inverse_body(c, src, m, dst);
}

void d4_approx_forward_sse3(const float* src, int32_t n, float* dst)
{
    const int32_t m = n / 2;
    const __m128 lp = _mm_load_ps(low_pass);
    for (int32_t k = 0; k < m - 4; k += 4) {
        const float* x = src + 2 * k;
        const __m128 a = dot4(_mm_loadu_ps(x + 1), _mm_loadu_ps(x + 3), _mm_loadu_ps(x + 5), _mm_loadu_ps(x + 7), lp);
        _mm_store_ps(dst + k, a);
    }
    d4::approx_forward_double_end(src, n, dst);
}

void d4_approx_inverse_sse3(const float* src, int32_t m, float* dst)
{
    const approx_inverse_constants c = {load_pair_twice(approx_inverse_pairs),
                                        load_pair_twice(approx_inverse_pairs + 2)};
    d4_approx_inverse_body(c, src, m, dst, false);
}

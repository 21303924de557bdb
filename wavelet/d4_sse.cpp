// Column 0: the SSE variants, and the copy and suppression routines both columns share. Each gives
// the same bits as its scalar twin in wavelet/d4_c.cpp, whose comments state the contract.
#include <xmmintrin.h>

#include <cstdint>

#include "wavelet/d4_common.h"
#include "wavelet/d4_synthesis.h"
#include "wavelet/d4_x86.h"
#include "wavelet/wavelet.h"

using d4::h0;
using d4::h1;
using d4::h2;
using d4::h3;

namespace {

// d4_forward, lanes [a(k), a(k+1), d(k), d(k+1)] for the samples x[2k .. 2k+5].
alignas(16) const float forward_c0[4] = {h0, h0, h3, h3};
alignas(16) const float forward_c1[4] = {h1, h1, -h2, -h2};
alignas(16) const float forward_c2[4] = {h2, h2, h1, h1};
alignas(16) const float forward_c3[4] = {h3, h3, -h0, -h0};

alignas(16) const float inverse_a[4] = {h0, h1, h0, h1};
alignas(16) const float inverse_d[4] = {h3, -h2, h3, -h2};
alignas(16) const float inverse_ap[4] = {h2, h3, h2, h3};
alignas(16) const float inverse_dp[4] = {h1, -h0, h1, -h0};

alignas(16) const float approx_inverse_p[4] = {h3, h2, h3, h2};
alignas(16) const float approx_inverse_q[4] = {h1, h0, h1, h0};

// One block of four samples x = [x0..x3] with the next block y: two approximations and two details,
// the approximations summed ((t0+t1)+t2)+t3 and the details ((t0+t1)+t3)+t2.
inline void forward_block(__m128 x, __m128 y, float* approx, float* detail)
{
    const __m128 t = _mm_shuffle_ps(x, y, _MM_SHUFFLE(1, 0, 3, 2));   // x2 x3 x4 x5
    const __m128 e0 = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 0, 2, 0));  // x0 x2 x0 x2
    const __m128 e1 = _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 1, 3, 1));  // x1 x3 x1 x3
    const __m128 e2 = _mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 0, 2, 0));  // x2 x4 x2 x4
    const __m128 e3 = _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 1, 3, 1));  // x3 x5 x3 x5
    const __m128 p0 = _mm_mul_ps(e0, _mm_load_ps(forward_c0));
    const __m128 p1 = _mm_mul_ps(e1, _mm_load_ps(forward_c1));
    const __m128 p2 = _mm_mul_ps(e2, _mm_load_ps(forward_c2));
    const __m128 p3 = _mm_mul_ps(e3, _mm_load_ps(forward_c3));
    const __m128 third = _mm_shuffle_ps(p2, p3, _MM_SHUFFLE(3, 2, 1, 0));   // approximations t2, details t3
    const __m128 fourth = _mm_shuffle_ps(p3, p2, _MM_SHUFFLE(3, 2, 1, 0));  // approximations t3, details t2
    __m128 s = _mm_add_ps(p0, p1);
    s = _mm_add_ps(s, third);
    s = _mm_add_ps(s, fourth);
    _mm_storel_pi(reinterpret_cast<__m64*>(approx), s);
    _mm_storeh_pi(reinterpret_cast<__m64*>(detail), s);
}

inline __m128 splat(float v) { return _mm_set1_ps(v); }

inline __m128 abs_ps(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

// Lane mask of the seven tests between c and its neighbours q1..q4 at distances 1..4.
inline __m128 dot_pattern_mask(__m128 c, __m128 q1, __m128 q2, __m128 q3, __m128 q4, __m128 lim_far, __m128 lim_mid,
                               __m128 lim_near)
{
    const __m128 zero = _mm_setzero_ps();
    __m128 m = _mm_cmplt_ps(_mm_mul_ps(c, q1), zero);
    m = _mm_and_ps(m, _mm_cmplt_ps(abs_ps(_mm_sub_ps(q1, c)), lim_near));
    m = _mm_and_ps(m, _mm_cmpge_ps(_mm_mul_ps(c, q2), zero));
    m = _mm_and_ps(m, _mm_cmplt_ps(abs_ps(_mm_sub_ps(q2, c)), lim_mid));
    m = _mm_and_ps(m, _mm_cmplt_ps(_mm_mul_ps(c, q3), zero));
    m = _mm_and_ps(m, _mm_cmpge_ps(_mm_mul_ps(c, q4), zero));
    m = _mm_and_ps(m, _mm_cmplt_ps(abs_ps(_mm_sub_ps(q4, c)), lim_far));
    return m;
}

}  // namespace

void d4_forward_sse(const float* src, int32_t n, float* dst)
{
    const int32_t m = n / 2;
    const int32_t last = n - 8;  // the final pass wraps onto x[0], x[1]
    for (int32_t i = 0; i < last; i += 8) {
        _mm_prefetch(reinterpret_cast<const char*>(src + i + 16), _MM_HINT_NTA);
        const __m128 x = _mm_load_ps(src + i);
        const __m128 y = _mm_load_ps(src + i + 4);
        const __m128 z = _mm_load_ps(src + i + 8);
        forward_block(x, y, dst + i / 2, dst + m + i / 2);
        forward_block(y, z, dst + i / 2 + 2, dst + m + i / 2 + 2);
    }
    const __m128 x = _mm_load_ps(src + last);
    const __m128 y = _mm_load_ps(src + last + 4);
    const __m128 z = _mm_load_ps(src);
    forward_block(x, y, dst + last / 2, dst + m + last / 2);
    forward_block(y, z, dst + last / 2 + 2, dst + m + last / 2 + 2);
}

void d4_inverse_sse(const float* src, int32_t m, float* dst)
{
    const inverse_constants c = {_mm_load_ps(inverse_a), _mm_load_ps(inverse_d), _mm_load_ps(inverse_ap),
                                 _mm_load_ps(inverse_dp)};
    d4_inverse_body(c, src, m, dst);
}

void d4_approx_forward_sse(const float* src, int32_t n, float* dst)
{
    const int32_t m = n / 2;
    const __m128 c0 = splat(h0), c1 = splat(h1), c2 = splat(h2), c3 = splat(h3);
    // Blocks of eight samples give approximations k .. k+3 from x[2k+1 .. 2k+10]; the last block,
    // outputs m-4 .. m-1, comes from the double-precision end.
    for (int32_t k = 0; k < m - 4; k += 4) {
        const float* x = src + 2 * k;
        _mm_prefetch(reinterpret_cast<const char*>(x + 16), _MM_HINT_NTA);
        const __m128 x0 = _mm_load_ps(x);
        const __m128 x1 = _mm_load_ps(x + 4);
        const __m128 x2 = _mm_load_ps(x + 8);
        const __m128 odd = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 1, 3, 1));          // x1 x3 x5 x7
        const __m128 even = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0));         // x0 x2 x4 x6
        const __m128 odd_next = _mm_shuffle_ps(x1, x2, _MM_SHUFFLE(3, 1, 3, 1));     // x5 x7 x9 x11
        const __m128 even_next = _mm_shuffle_ps(x1, x2, _MM_SHUFFLE(2, 0, 2, 0));    // x4 x6 x8 x10
        const __m128 e1 = _mm_shuffle_ps(even, even_next, _MM_SHUFFLE(2, 1, 2, 1));  // x2 x4 x6 x8
        const __m128 e2 = _mm_shuffle_ps(odd, odd_next, _MM_SHUFFLE(2, 1, 2, 1));    // x3 x5 x7 x9
        __m128 s = _mm_add_ps(_mm_mul_ps(odd, c0), _mm_mul_ps(e1, c1));
        s = _mm_add_ps(s, _mm_mul_ps(e2, c2));
        s = _mm_add_ps(s, _mm_mul_ps(even_next, c3));
        _mm_store_ps(dst + k, s);
    }
    d4::approx_forward_double_end(src, n, dst);
}

void d4_approx_inverse_sse(const float* src, int32_t m, float* dst)
{
    const approx_inverse_constants c = {_mm_load_ps(approx_inverse_p), _mm_load_ps(approx_inverse_q)};
    d4_approx_inverse_body(c, src, m, dst, true);
}

// 32 bytes per step, aligned loads and stores.
void copy_line(float* dst, const float* src, int32_t n)
{
    for (int32_t i = 0; i < n; i += 8) {
        const __m128 a = _mm_load_ps(src + i);
        const __m128 b = _mm_load_ps(src + i + 4);
        _mm_store_ps(dst + i, a);
        _mm_store_ps(dst + i + 4, b);
    }
}

void suppress_dot_pattern(const suppress_work& work, int32_t n, float* line, float lim_far, float lim_mid,
                          float lim_near)
{
    _mm_store_ps(work.lim_far_vec, splat(lim_far));
    _mm_store_ps(work.lim_mid_vec, splat(lim_mid));
    _mm_store_ps(work.lim_near_vec, splat(lim_near));
    const __m128 lf = _mm_load_ps(work.lim_far_vec);
    const __m128 lm = _mm_load_ps(work.lim_mid_vec);
    const __m128 ln = _mm_load_ps(work.lim_near_vec);
    const float* c = line + n;
    float* out = work.line_a;

    // Forward pattern for p = 0 .. n-5; the coefficient is cleared where the mask is set.
    for (int32_t p = 0; p <= n - 8; p += 4) {
        const __m128 cp = _mm_load_ps(c + p);
        const __m128 mask = dot_pattern_mask(cp, _mm_loadu_ps(c + p + 1), _mm_loadu_ps(c + p + 2),
                                             _mm_loadu_ps(c + p + 3), _mm_load_ps(c + p + 4), lf, lm, ln);
        _mm_store_ps(out + p, _mm_andnot_ps(mask, cp));
    }
    _mm_store_ps(out + n - 4, _mm_load_ps(c + n - 4));  // the last four, which only look backward
    // Backward pattern for p = 4 .. n-1, on top of the first sweep's result.
    for (int32_t p = 4; p <= n - 4; p += 4) {
        const __m128 cp = _mm_load_ps(c + p);
        const __m128 mask = dot_pattern_mask(cp, _mm_loadu_ps(c + p - 1), _mm_loadu_ps(c + p - 2),
                                             _mm_loadu_ps(c + p - 3), _mm_load_ps(c + p - 4), lf, lm, ln);
        _mm_store_ps(out + p, _mm_andnot_ps(mask, _mm_load_ps(out + p)));
    }
    copy_line(line + n, out, n);
}

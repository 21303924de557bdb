// The two synthesis bodies that both vector columns share; the columns differ only in how they
// load the constant vectors. Internal linkage, so each file keeps the copy built with its own flags.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

#include "wavelet/d4_common.h"

namespace {

// Constant vectors for d4_inverse, lanes [y2k, y2k+1, y2k+2, y2k+3]:
// a = A[k] products, d = D[k] products, ap = A[k-1] products, dp = D[k-1] products.
struct inverse_constants {
    __m128 a, d, ap, dp;
};

// Four outputs y[2k .. 2k+3] from pairs (A[k], A[k+1]) and their predecessors.
inline __m128 inverse_step(const inverse_constants& c, __m128 aa, __m128 dd, __m128 aap, __m128 ddp, bool first)
{
    const __m128 a = _mm_mul_ps(aa, c.a);
    const __m128 d = _mm_mul_ps(dd, c.d);
    const __m128 ap = _mm_mul_ps(aap, c.ap);
    const __m128 dp = _mm_mul_ps(ddp, c.dp);
    __m128 s;
    if (first) {  // outputs 0..3: ((a+a')+d)+d'
        s = _mm_add_ps(a, ap);
        s = _mm_add_ps(s, d);
    } else {  // ((a+d)+a')+d'
        s = _mm_add_ps(a, d);
        s = _mm_add_ps(s, ap);
    }
    return _mm_add_ps(s, dp);
}

// [v[-1], v0, v1, v2] from v = [v0, v1, v2, v3] and the element before it.
inline __m128 shift_in(__m128 v, const float* before)
{
    return _mm_move_ss(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 1, 0, 3)), _mm_load_ss(before));
}

inline void d4_inverse_body(const inverse_constants& c, const float* src, int32_t m, float* dst)
{
    const float* A = src;
    const float* D = src + m;
    for (int32_t k = 0; k < m; k += 4) {
        const int32_t prev = k == 0 ? m - 1 : k - 1;  // only the first step wraps
        const __m128 av = _mm_load_ps(A + k);
        const __m128 dv = _mm_load_ps(D + k);
        const __m128 as = shift_in(av, A + prev);
        const __m128 ds = shift_in(dv, D + prev);
        const __m128 lo = inverse_step(c, _mm_unpacklo_ps(av, av), _mm_unpacklo_ps(dv, dv), _mm_unpacklo_ps(as, as),
                                       _mm_unpacklo_ps(ds, ds), k == 0);
        const __m128 hi = inverse_step(c, _mm_unpackhi_ps(av, av), _mm_unpackhi_ps(dv, dv), _mm_unpackhi_ps(as, as),
                                       _mm_unpackhi_ps(ds, ds), false);
        _mm_store_ps(dst + 2 * k, lo);
        _mm_store_ps(dst + 2 * k + 4, hi);
    }
}

// Constant vectors for d4_approx_inverse, lanes [y2k, y2k+1, y2k+2, y2k+3]: y = p*P + q*Q with
// P = [A[k-2], A[k-1], A[k-1], A[k]] and Q = [A[k-1], A[k], A[k], A[k+1]].
struct approx_inverse_constants {
    __m128 p, q;
};

// Eight outputs y[2k .. 2k+7] per step of four approximations, in single precision; outputs 0..3
// and 2m-4 .. 2m-1 are then replaced by their double-precision values.
inline void d4_approx_inverse_body(const approx_inverse_constants& c, const float* src, int32_t m, float* dst,
                                   bool prefetch)
{
    const float* A = src;
    for (int32_t k = 0; k < m; k += 4) {
        if (prefetch) _mm_prefetch(reinterpret_cast<const char*>(A + k + 4), _MM_HINT_NTA);
        const __m128 w = _mm_load_ps(A + (k == 0 ? m - 4 : k - 4));
        const __m128 v = _mm_load_ps(A + k);
        const __m128 u = _mm_shuffle_ps(w, v, _MM_SHUFFLE(1, 0, 3, 2));  // A[k-2 .. k+1]
        const __m128 p_lo = _mm_shuffle_ps(u, u, _MM_SHUFFLE(2, 1, 1, 0));
        const __m128 q_lo = _mm_shuffle_ps(u, u, _MM_SHUFFLE(3, 2, 2, 1));
        const __m128 p_hi = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 1, 1, 0));
        const __m128 q_hi = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 2, 2, 1));
        _mm_store_ps(dst + 2 * k, _mm_add_ps(_mm_mul_ps(p_lo, c.p), _mm_mul_ps(q_lo, c.q)));
        _mm_store_ps(dst + 2 * k + 4, _mm_add_ps(_mm_mul_ps(p_hi, c.p), _mm_mul_ps(q_hi, c.q)));
    }
    d4::approx_inverse_double_ends(A, m, dst);
}

}  // namespace

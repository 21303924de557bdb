// AVX2 lane blocks: eight lines at once. Only this file is built with -mavx2; nothing here runs
// unless cpu_runs_avx2() said so.
#include <immintrin.h>

#include "passes/fast/d4_lanes_impl.h"

namespace {

struct avx2_lanes {
    static constexpr int32_t lanes = 8;
    using reg = __m256;
    static reg load(const float* p) { return _mm256_load_ps(p); }
    static void store(float* p, reg r) { _mm256_store_ps(p, r); }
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

// The temporal detail pass's per-pixel vectors, four pixels at once in double precision: every
// product and sum of lanes_impl::kept_coefficient and lanes_impl::rebuilt_current_sample, in
// their order, with the same roundings to single.
using dreg = __m256d;
using d4::h0;
using d4::h1;
using d4::h2;
using d4::h3;

inline dreg dmul(float h, dreg x) { return _mm256_mul_pd(_mm256_set1_pd(static_cast<double>(h)), x); }
inline dreg dadd(dreg a, dreg b) { return _mm256_add_pd(a, b); }

// The lumas of four pixels, exactly, as doubles.
inline dreg lumas(const PIXEL_YC* p)
{
    return _mm256_cvtepi32_pd(_mm_set_epi32(p[3].y, p[2].y, p[1].y, p[0].y));
}

// Rounded to single and widened back, as a float stored and read again.
inline dreg through_single(dreg v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }

void kept_row(const PIXEL_YC* p, const PIXEL_YC* c, const PIXEL_YC* n, int32_t count, float* out)
{
    int32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const dreg vp = lumas(p + j), vc = lumas(c + j), vn = lumas(n + j);
        dreg d = dadd(dmul(-h0, vn), dmul(-h2, vp));  // ((u3+u1)+u0)+u2
        d = dadd(d, dmul(h3, vp));
        d = dadd(d, dmul(h1, vc));
        _mm_storeu_ps(out + j, _mm256_cvtpd_ps(d));
    }
    for (; j < count; ++j) out[j] = lanes_impl::kept_coefficient(p[j].y, c[j].y, n[j].y);
}

void rebuilt_row(const PIXEL_YC* p, const PIXEL_YC* c, const PIXEL_YC* n, const float* f, int32_t count, float* out)
{
    int32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const dreg vp = lumas(p + j), vc = lumas(c + j), vn = lumas(n + j);
        dreg a1 = dadd(dmul(h3, vn), dmul(h1, vp));
        a1 = dadd(a1, dmul(h2, vc));
        a1 = dadd(a1, dmul(h0, vp));
        dreg a2 = dadd(dmul(h3, vn), dmul(h1, vn));
        a2 = dadd(a2, dmul(h2, vn));
        a2 = dadd(a2, dmul(h0, vc));
        dreg d2 = dadd(dmul(-h0, vn), dmul(-h2, vn));
        d2 = dadd(d2, dmul(h3, vc));
        d2 = dadd(d2, dmul(h1, vn));
        const dreg vf = _mm256_cvtps_pd(_mm_loadu_ps(f + j));
        dreg e = dadd(dmul(h3, through_single(d2)), dmul(h0, through_single(a2)));
        e = dadd(e, dmul(h1, vf));
        e = dadd(e, dmul(h2, through_single(a1)));
        _mm_storeu_ps(out + j, _mm256_cvtpd_ps(e));
    }
    for (; j < count; ++j) out[j] = lanes_impl::rebuilt_current_sample(p[j].y, c[j].y, n[j].y, f[j]);
}

constexpr d4_lanes_ops make_avx2_ops()
{
    d4_lanes_ops o = lanes_impl::make_ops<avx2_lanes>("avx2");
    o.kept_row = kept_row;
    o.rebuilt_row = rebuilt_row;
    return o;
}

constexpr d4_lanes_ops ops = make_avx2_ops();

}  // namespace

const d4_lanes_ops* d4_lanes_avx2() { return &ops; }

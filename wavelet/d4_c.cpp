// Portable scalar twins of the column-0 operations, and the double-precision scalar routines for
// short vectors. The twins form every product and every partial sum in single precision in exactly
// the order the SSE column does, so both give the same bits; the tests compare against them.
#include <cassert>
#include <cmath>
#include <cstdint>

#include "wavelet/d4_common.h"
#include "wavelet/wavelet.h"

using d4::h0;
using d4::h1;
using d4::h2;
using d4::h3;

namespace {

constexpr float nh0 = -h0;
constexpr float nh2 = -h2;

[[maybe_unused]] bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

}  // namespace

// Contract of the table operations (every column follows it; the vector variants rely on it):
// - d4_forward_c / d4_approx_forward_c: n a multiple of 8 and at least 16;
// - d4_inverse_c / d4_approx_inverse_c: m a multiple of 4 and at least 8;
// - copy_line_c: n a multiple of 8 and at least 8;
// - every pointer 16-byte aligned, source and destination disjoint;
// - d4_approx_forward_c leaves dst[n/2, n) exactly as it was.
void d4_forward_c(const float* src, int32_t n, float* dst)
{
    assert(n >= 16 && n % 8 == 0 && aligned16(src) && aligned16(dst));
    const int32_t m = n / 2;
    for (int32_t k = 0; k < m; ++k) {
        // Only k = m-1 wraps, onto x[0] and x[1].
        const float x0 = src[2 * k];
        const float x1 = src[2 * k + 1];
        const float x2 = src[(2 * k + 2) % n];
        const float x3 = src[(2 * k + 3) % n];

        const float t0 = h0 * x0;
        const float t1 = h1 * x1;
        const float t2 = h2 * x2;
        const float t3 = h3 * x3;
        float a = t0 + t1;
        a = a + t2;
        a = a + t3;

        const float u0 = h3 * x0;
        const float u1 = nh2 * x1;
        const float u2 = h1 * x2;
        const float u3 = nh0 * x3;
        float d = u0 + u1;  // the detail adds its fourth product before its third
        d = d + u3;
        d = d + u2;

        dst[k] = a;
        dst[m + k] = d;
    }
}

void d4_inverse_c(const float* src, int32_t m, float* dst)
{
    assert(m >= 8 && m % 4 == 0 && aligned16(src) && aligned16(dst));
    const float* A = src;
    const float* D = src + m;
    for (int32_t k = 0; k < m; ++k) {
        const int32_t kp = (k + m - 1) % m;  // only k = 0 wraps
        const float ak = A[k], dk = D[k], ap = A[kp], dp = D[kp];

        const float ea = h0 * ak, ed = h3 * dk, eap = h2 * ap, edp = h1 * dp;    // y[2k]
        const float oa = h1 * ak, od = nh2 * dk, oap = h3 * ap, odp = nh0 * dp;  // y[2k+1]
        float e, o;
        if (k < 2) {  // outputs 0..3: ((a+a')+d)+d'
            e = ea + eap;
            e = e + ed;
            e = e + edp;
            o = oa + oap;
            o = o + od;
            o = o + odp;
        } else {  // every other output: ((a+d)+a')+d'
            e = ea + ed;
            e = e + eap;
            e = e + edp;
            o = oa + od;
            o = o + oap;
            o = o + odp;
        }
        dst[2 * k] = e;
        dst[2 * k + 1] = o;
    }
}

void d4_approx_forward_c(const float* src, int32_t n, float* dst)
{
    assert(n >= 16 && n % 8 == 0 && aligned16(src) && aligned16(dst));
    const int32_t m = n / 2;
    // The single-precision outputs stop before the last four, which need no wrapped index
    // themselves but are replaced by the double-precision end anyway.
    for (int32_t k = 0; k < m - 4; ++k) {
        const float t0 = h0 * src[2 * k + 1];
        const float t1 = h1 * src[2 * k + 2];
        const float t2 = h2 * src[2 * k + 3];
        const float t3 = h3 * src[2 * k + 4];
        float a = t0 + t1;
        a = a + t2;
        a = a + t3;
        dst[k] = a;
    }
    d4::approx_forward_double_end(src, n, dst);
}

void d4_approx_inverse_c(const float* src, int32_t m, float* dst)
{
    assert(m >= 8 && m % 4 == 0 && aligned16(src) && aligned16(dst));
    const float* A = src;
    for (int32_t j = 4; j < 2 * m - 4; ++j) {
        const int32_t k = j / 2;
        float y;
        if (j % 2 != 0) {
            const float p = h2 * A[k - 1];
            const float q = h0 * A[k];
            y = p + q;
        } else {
            const float p = h3 * A[k - 2];
            const float q = h1 * A[k - 1];
            y = p + q;
        }
        dst[j] = y;
    }
    d4::approx_inverse_double_ends(A, m, dst);
}

void copy_line_c(float* dst, const float* src, int32_t n)
{
    assert(n >= 8 && n % 8 == 0 && aligned16(src) && aligned16(dst));
    for (int32_t i = 0; i < n; ++i) dst[i] = src[i];
}

namespace {

// The seven tests between c[p] and its neighbours at distances 1..4 on one side (step +1 looks
// forward, -1 backward). Products and differences in single precision; every "less" is strict.
bool dot_pattern_at(const float* c, int32_t p, int32_t step, float lim_far, float lim_mid, float lim_near)
{
    const float cp = c[p];
    const float q1 = c[p + step];
    const float q2 = c[p + 2 * step];
    const float q3 = c[p + 3 * step];
    const float q4 = c[p + 4 * step];
    const bool near_ok = cp * q1 < 0.0f && std::fabs(q1 - cp) < lim_near;
    const bool mid_ok = cp * q2 >= 0.0f && std::fabs(q2 - cp) < lim_mid;
    const bool third_ok = cp * q3 < 0.0f;
    const bool far_ok = cp * q4 >= 0.0f && std::fabs(q4 - cp) < lim_far;
    return near_ok && mid_ok && third_ok && far_ok;
}

}  // namespace

// Examines c[p] = line[n + p], p in [0, n), and zeroes every coefficient at either end of a run of
// five whose signs alternate with alike magnitudes. Preconditions: n a multiple of 8 and at least
// 8; line + n 16-byte aligned; work.line_a holds n floats outside line[n, 2n). Afterwards
// line_a[0, n) equals the new line[n, 2n); line[0, n) and the rest of line_a are untouched.
void suppress_dot_pattern_c(const suppress_work& work, int32_t n, float* line, float lim_far, float lim_mid,
                            float lim_near)
{
    assert(n >= 8 && n % 8 == 0 && aligned16(line + n));
    for (int32_t lane = 0; lane < 4; ++lane) {
        work.lim_far_vec[lane] = lim_far;
        work.lim_mid_vec[lane] = lim_mid;
        work.lim_near_vec[lane] = lim_near;
    }
    const float* c = line + n;
    float* out = work.line_a;
    // Every test reads the coefficients as they were on entry: line itself is not written until
    // the final copy.
    for (int32_t p = 0; p <= n - 5; ++p) out[p] = dot_pattern_at(c, p, 1, lim_far, lim_mid, lim_near) ? 0.0f : c[p];
    for (int32_t p = n - 4; p < n; ++p) out[p] = c[p];
    for (int32_t p = 4; p < n; ++p) {
        if (dot_pattern_at(c, p, -1, lim_far, lim_mid, lim_near)) out[p] = 0.0f;
    }
    copy_line(line + n, out, n);
}

// Double precision, rounded once per output; any even n >= 2, no alignment needed.
void d4_forward_scalar(const float* src, int32_t n, float* dst)
{
    assert(n >= 2 && n % 2 == 0);
    const int32_t m = n / 2;
    for (int32_t k = 0; k < m; ++k) {
        const float x0 = src[2 * k];
        const float x1 = src[2 * k + 1];
        const float x2 = src[(2 * k + 2) % n];
        const float x3 = src[(2 * k + 3) % n];
        const double t0 = d4::dmul(h0, x0), t1 = d4::dmul(h1, x1), t2 = d4::dmul(h2, x2), t3 = d4::dmul(h3, x3);
        const double u0 = d4::dmul(h3, x0), u1 = d4::dmul(nh2, x1), u2 = d4::dmul(h1, x2), u3 = d4::dmul(nh0, x3);
        double a, d;
        if (k < m - 1) {
            a = t3 + t1;
            a = a + t2;
            a = a + t0;
            d = u3 + u1;
            d = d + u0;
            d = d + u2;
        } else {  // the wrapped last pair
            a = t1 + t3;
            a = a + t2;
            a = a + t0;
            d = u1 + u0;
            d = d + u3;
            d = d + u2;
        }
        dst[k] = static_cast<float>(a);
        dst[m + k] = static_cast<float>(d);
    }
}

// Takes the two halves through separate pointers (they may be one vector: approximations at its
// start, details m floats further on). Any m >= 1, no alignment needed.
void d4_inverse_scalar(const float* approx, const float* detail, int32_t m, float* dst)
{
    assert(m >= 1);
    for (int32_t k = 0; k < m; ++k) {
        const int32_t kp = (k + m - 1) % m;
        const float ak = approx[k], dk = detail[k], ap = approx[kp], dp = detail[kp];
        const double ea = d4::dmul(h0, ak), ed = d4::dmul(h3, dk), eap = d4::dmul(h2, ap), edp = d4::dmul(h1, dp);
        const double oa = d4::dmul(h1, ak), od = d4::dmul(nh2, dk), oap = d4::dmul(h3, ap), odp = d4::dmul(nh0, dp);
        double e, o;
        if (k == 0) {  // outputs 0 and 1: ((a+d')+a')+d
            e = ea + edp;
            e = e + eap;
            e = e + ed;
            o = oa + odp;
            o = o + oap;
            o = o + od;
        } else {  // ((d+a)+d')+a'
            e = ed + ea;
            e = e + edp;
            e = e + eap;
            o = od + oa;
            o = o + odp;
            o = o + oap;
        }
        dst[2 * k] = static_cast<float>(e);
        dst[2 * k + 1] = static_cast<float>(o);
    }
}

// The lane-block D4 operations, written once over a small vector interface V and built once per
// instruction set (each file includes this with its own flags and its own V). Everything here has
// internal linkage, so no copy built with wider instructions can be handed to other code.
//
// V provides: lanes; reg; load, store (aligned to lanes * 4 bytes); set1; zero; mul; add.
// The per-output arithmetic is that of the scalar twins in wavelet/wavelet_c.cpp, in lane form;
// the double-precision ends are those of wavelet/d4_common.h, lane by lane.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/host_records.h"
#include "passes/fast/d4_lanes.h"
#include "wavelet/d4_common.h"

namespace {
namespace lanes_impl {

using d4::h0;
using d4::h1;
using d4::h2;
using d4::h3;
constexpr float nh0 = -h0;
constexpr float nh2 = -h2;

// Nothing from the standard library's templates here: an instance built with wider instructions
// could be shared with code that runs without them.
inline int32_t clamp_to(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

template <class V>
inline void zero_rows(float* dst, int32_t from, int32_t to)
{
    const typename V::reg z = V::zero();
    for (int32_t r = from; r < to; ++r) V::store(dst + r * V::lanes, z);
}

template <class V>
struct forward_constants {
    typename V::reg c0 = V::set1(h0), c1 = V::set1(h1), c2 = V::set1(h2), c3 = V::set1(h3);
    typename V::reg n0 = V::set1(nh0), n2 = V::set1(nh2);
};

// Approximation ((t0+t1)+t2)+t3 and detail ((u0+u1)+u3)+u2, single precision.
template <class V>
inline void forward_output(const forward_constants<V>& c, const float* x0, const float* x1, const float* x2,
                           const float* x3, float* approx, float* detail)
{
    using R = typename V::reg;
    const R v0 = V::load(x0), v1 = V::load(x1), v2 = V::load(x2), v3 = V::load(x3);
    R a = V::add(V::mul(c.c0, v0), V::mul(c.c1, v1));
    a = V::add(a, V::mul(c.c2, v2));
    a = V::add(a, V::mul(c.c3, v3));
    R d = V::add(V::mul(c.c3, v0), V::mul(c.n2, v1));
    d = V::add(d, V::mul(c.n0, v3));
    d = V::add(d, V::mul(c.c1, v2));
    V::store(approx, a);
    V::store(detail, d);
}

template <class V>
void forward(const float* src, int32_t n, float* dst, int32_t head, int32_t tail)
{
    constexpr int32_t L = V::lanes;
    const int32_t m = n / 2;
    tail = clamp_to(tail, 0, m - 1);  // k = m-1 wraps onto x[0], x[1]
    head = clamp_to(head, 0, tail);
    const forward_constants<V> c;
    for (int32_t k = 0; k < head; ++k) {
        const float* x = src + 2 * k * L;
        forward_output<V>(c, x, x + L, x + 2 * L, x + 3 * L, dst + k * L, dst + (m + k) * L);
    }
    zero_rows<V>(dst, head, tail);
    zero_rows<V>(dst, m + head, m + tail);
    for (int32_t k = tail; k < m; ++k) {
        forward_output<V>(c, src + (2 * k) * L, src + (2 * k + 1) * L, src + ((2 * k + 2) % n) * L,
                          src + ((2 * k + 3) % n) * L, dst + k * L, dst + (m + k) * L);
    }
}

// Output pair y[2k], y[2k+1]: ((a+a')+d)+d' for k < 2 (outputs 0..3), ((a+d)+a')+d' elsewhere.
template <class V>
void inverse(const float* src, int32_t m, float* dst, int32_t head, int32_t tail)
{
    using R = typename V::reg;
    constexpr int32_t L = V::lanes;
    tail = clamp_to(tail, 2, m);
    head = clamp_to(head, 2, tail);  // k = 0 wraps; k < 2 sums in their own order
    const R c0 = V::set1(h0), c1 = V::set1(h1), c2 = V::set1(h2), c3 = V::set1(h3);
    const R n0 = V::set1(nh0), n2 = V::set1(nh2);
    const float* A = src;
    const float* D = src + m * L;
    auto pair = [&](int32_t k) {
        const int32_t kp = k == 0 ? m - 1 : k - 1;
        const R ak = V::load(A + k * L), dk = V::load(D + k * L);
        const R ap = V::load(A + kp * L), dp = V::load(D + kp * L);
        const R ea = V::mul(c0, ak), ed = V::mul(c3, dk), eap = V::mul(c2, ap), edp = V::mul(c1, dp);
        const R oa = V::mul(c1, ak), od = V::mul(n2, dk), oap = V::mul(c3, ap), odp = V::mul(n0, dp);
        R e, o;
        if (k < 2) {
            e = V::add(ea, eap);
            e = V::add(e, ed);
            o = V::add(oa, oap);
            o = V::add(o, od);
        } else {
            e = V::add(ea, ed);
            e = V::add(e, eap);
            o = V::add(oa, od);
            o = V::add(o, oap);
        }
        e = V::add(e, edp);
        o = V::add(o, odp);
        V::store(dst + (2 * k) * L, e);
        V::store(dst + (2 * k + 1) * L, o);
    };
    for (int32_t k = 0; k < head; ++k) pair(k);
    zero_rows<V>(dst, 2 * head, 2 * tail);
    for (int32_t k = tail; k < m; ++k) pair(k);
}

// The last four approximations in double, rounded once: d4::approx_forward_double_end, lane by lane.
template <int32_t L>
void approx_forward_double_end(const float* src, int32_t n, float* dst)
{
    for (int32_t lane = 0; lane < L; ++lane) d4::approx_forward_double_end(src + lane, n, dst + lane, L);
}

// ((t0+t1)+t2)+t3 in single precision for k < m-4; the double end for the last four.
template <class V>
void approx_forward(const float* src, int32_t n, float* dst, int32_t head, int32_t tail)
{
    using R = typename V::reg;
    constexpr int32_t L = V::lanes;
    const int32_t m = n / 2;
    tail = clamp_to(tail, 0, m - 4);
    head = clamp_to(head, 0, tail);
    const R c0 = V::set1(h0), c1 = V::set1(h1), c2 = V::set1(h2), c3 = V::set1(h3);
    auto output = [&](int32_t k) {
        const float* x = src + (2 * k + 1) * L;
        R s = V::add(V::mul(V::load(x), c0), V::mul(V::load(x + L), c1));
        s = V::add(s, V::mul(V::load(x + 2 * L), c2));
        s = V::add(s, V::mul(V::load(x + 3 * L), c3));
        V::store(dst + k * L, s);
    };
    for (int32_t k = 0; k < head; ++k) output(k);
    zero_rows<V>(dst, head, tail);
    for (int32_t k = tail; k < m - 4; ++k) output(k);
    approx_forward_double_end<L>(src, n, dst);
}

// Outputs 0..3 and 2m-4 .. 2m-1 in double: d4::approx_inverse_double_ends, lane by lane.
template <int32_t L>
void approx_inverse_double_ends(const float* a, int32_t m, float* dst)
{
    for (int32_t lane = 0; lane < L; ++lane) d4::approx_inverse_double_ends(a + lane, m, dst + lane, L);
}

// y[2k+1] = h2*A[k-1] + h0*A[k] and y[2k] = h3*A[k-2] + h1*A[k-1], single precision, between the
// double-precision ends.
template <class V>
void approx_inverse(const float* src, int32_t m, float* dst, int32_t head, int32_t tail)
{
    using R = typename V::reg;
    constexpr int32_t L = V::lanes;
    tail = clamp_to(tail, 4, 2 * m - 4);
    head = clamp_to(head, 4, tail);
    const R c0 = V::set1(h0), c1 = V::set1(h1), c2 = V::set1(h2), c3 = V::set1(h3);
    auto output = [&](int32_t j) {
        const int32_t k = j / 2;
        R y;
        if (j % 2 != 0) {
            y = V::add(V::mul(c2, V::load(src + (k - 1) * L)), V::mul(c0, V::load(src + k * L)));
        } else {
            y = V::add(V::mul(c3, V::load(src + (k - 2) * L)), V::mul(c1, V::load(src + (k - 1) * L)));
        }
        V::store(dst + j * L, y);
    };
    for (int32_t j = 4; j < head; ++j) output(j);
    zero_rows<V>(dst, head, tail);
    for (int32_t j = tail; j < 2 * m - 4; ++j) output(j);
    approx_inverse_double_ends<L>(src, m, dst);
}

// The column suppressor of the vertical pass on a block of 512-sample lines: the run is rows
// 256 .. 511, the result collects in scratch rows 256 .. 511 and is then copied back. Sign bits
// decide the sign tests; differences are single precision and every "less" is strict. A lane mask
// replaces the plain suppressor's early exits, which change nothing but the time taken.
template <class V>
void suppress_column(float* line, float* scratch, float same_sign_limit, float opposite_sign_limit)
{
    using R = typename V::reg;
    constexpr int32_t L = V::lanes;
    constexpr int32_t run = 256;
    const float* x = line + run * L;
    float* s = scratch + run * L;
    const R same_limit = V::set1(same_sign_limit);
    const R opposite_limit = V::set1(opposite_sign_limit);
    // All eight tests between row p and its neighbours p + step .. p + 4 step.
    auto pattern = [&](int32_t p, int32_t step) {
        const R c = V::load(x + p * L);
        R m = V::all_ones();
        for (int32_t k = 1; k <= 4; ++k) {
            const R q = V::load(x + (p + k * step) * L);
            const R opposite = V::sign_mask(V::bit_xor(c, q));
            const bool odd = (k % 2) == 1;
            m = odd ? V::bit_and(m, opposite) : V::bit_andnot(opposite, m);
            m = V::bit_and(m, V::less(V::abs(V::sub(c, q)), odd ? opposite_limit : same_limit));
        }
        return m;
    };
    for (int32_t p = 0; p < run; ++p) {
        R zero_here = V::zero();
        if (p <= run - 5) zero_here = pattern(p, +1);
        if (p >= 4) zero_here = V::bit_or(zero_here, pattern(p, -1));
        V::store(s + p * L, V::bit_andnot(zero_here, V::load(x + p * L)));
    }
    std::memcpy(line + run * L, s, sizeof(float) * run * L);
}

// Detail 1 of d4_forward_scalar over (p, p, p, p, c, n, n, n): its samples 2 to 5 are p, p, c, n,
// summed ((u3+u1)+u0)+u2 in double and rounded once.
inline float kept_coefficient(float p, float c, float n)
{
    const double u0 = d4::dmul(h3, p);
    const double u1 = d4::dmul(nh2, p);
    const double u2 = d4::dmul(h1, c);
    const double u3 = d4::dmul(nh0, n);
    double d = u3 + u1;
    d = d + u0;
    d = d + u2;
    return static_cast<float>(d);
}

// Sample 4 of d4_inverse_scalar after d4_forward_scalar of the same vector with detail 1 replaced
// by f: it needs approximations 1 and 2 and detail 2 (samples 2..5 and 4..7 of the vector), each
// rounded to single as the scalar routine stores them, then ((d+a)+d')+a' for output pair 2.
inline float rebuilt_current_sample(float p, float c, float n, float f)
{
    double a1 = d4::dmul(h3, n) + d4::dmul(h1, p);  // samples p, p, c, n: ((t3+t1)+t2)+t0
    a1 = a1 + d4::dmul(h2, c);
    a1 = a1 + d4::dmul(h0, p);
    double a2 = d4::dmul(h3, n) + d4::dmul(h1, n);  // samples c, n, n, n
    a2 = a2 + d4::dmul(h2, n);
    a2 = a2 + d4::dmul(h0, c);
    double d2 = d4::dmul(nh0, n) + d4::dmul(nh2, n);  // ((u3+u1)+u0)+u2
    d2 = d2 + d4::dmul(h3, c);
    d2 = d2 + d4::dmul(h1, n);
    const float A1 = static_cast<float>(a1);
    const float A2 = static_cast<float>(a2);
    const float D2 = static_cast<float>(d2);
    double e = d4::dmul(h3, D2) + d4::dmul(h0, A2);
    e = e + d4::dmul(h1, f);
    e = e + d4::dmul(h2, A1);
    return static_cast<float>(e);
}

void kept_row(const PIXEL_YC* p, const PIXEL_YC* c, const PIXEL_YC* n, int32_t count, float* out)
{
    for (int32_t j = 0; j < count; ++j) out[j] = kept_coefficient(p[j].y, c[j].y, n[j].y);
}

void rebuilt_row(const PIXEL_YC* p, const PIXEL_YC* c, const PIXEL_YC* n, const float* f, int32_t count, float* out)
{
    for (int32_t j = 0; j < count; ++j) out[j] = rebuilt_current_sample(p[j].y, c[j].y, n[j].y, f[j]);
}

template <class V>
constexpr d4_lanes_ops make_ops(const char* name)
{
    return d4_lanes_ops{name, V::lanes, forward<V>, inverse<V>, approx_forward<V>, approx_inverse<V>,
                        suppress_column<V>, kept_row, rebuilt_row};
}

}  // namespace lanes_impl
}  // namespace

// The lane-block D4 operations, written once over a small vector interface V and built once per
// instruction set (each file includes this with its own flags and its own V). Everything here has
// internal linkage, so no copy built with wider instructions can be handed to other code.
//
// V provides: lanes; reg; load, store (aligned to lanes * 4 bytes); set1; zero; mul; add.
// The per-output arithmetic is that of the scalar twins in wavelet/d4_c.cpp, in lane form;
// the double-precision ends are those of wavelet/d4_common.h, lane by lane.
#pragma once

#include <cstddef>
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

// A single float as a vector of one lane, for the few outputs the row kernels compute alone.
struct one_lane {
    static constexpr int32_t lanes = 1;
    using reg = float;
    static reg set1(float x) { return x; }
    static reg mul(reg a, reg b) { return a * b; }
    static reg add(reg a, reg b) { return a + b; }
};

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
inline void forward_sums(const forward_constants<V>& c, typename V::reg v0, typename V::reg v1, typename V::reg v2,
                         typename V::reg v3, typename V::reg& a, typename V::reg& d)
{
    a = V::add(V::mul(c.c0, v0), V::mul(c.c1, v1));
    a = V::add(a, V::mul(c.c2, v2));
    a = V::add(a, V::mul(c.c3, v3));
    d = V::add(V::mul(c.c3, v0), V::mul(c.n2, v1));
    d = V::add(d, V::mul(c.n0, v3));
    d = V::add(d, V::mul(c.c1, v2));
}

template <class V>
inline void forward_output(const forward_constants<V>& c, const float* x0, const float* x1, const float* x2,
                           const float* x3, float* approx, float* detail)
{
    typename V::reg a, d;
    forward_sums<V>(c, V::load(x0), V::load(x1), V::load(x2), V::load(x3), a, d);
    V::store(approx, a);
    V::store(detail, d);
}

template <class V, bool StoreGap = true>
void forward(const float* src, int32_t n, float* dst, int32_t head, int32_t tail)
{
    constexpr int32_t L = V::lanes;
    const int32_t m = n / 2;
    const d4_lanes_gap gap = d4_forward_gap(n, head, tail);
    head = gap.head;
    tail = gap.tail;
    const forward_constants<V> c;
    for (int32_t k = 0; k < head; ++k) {
        const float* x = src + 2 * k * L;
        forward_output<V>(c, x, x + L, x + 2 * L, x + 3 * L, dst + k * L, dst + (m + k) * L);
    }
    if constexpr (StoreGap) {
        zero_rows<V>(dst, head, tail);
        zero_rows<V>(dst, m + head, m + tail);
    }
    for (int32_t k = tail; k < m; ++k) {
        forward_output<V>(c, src + (2 * k) * L, src + (2 * k + 1) * L, src + ((2 * k + 2) % n) * L,
                          src + ((2 * k + 3) % n) * L, dst + k * L, dst + (m + k) * L);
    }
}

// Output pair y[2k], y[2k+1] from A[k], D[k], A[k-1], D[k-1]: ((a+a')+d)+d' for k < 2 (outputs
// 0..3, first), ((a+d)+a')+d' elsewhere.
template <class V>
inline void inverse_sums(const forward_constants<V>& c, typename V::reg ak, typename V::reg dk, typename V::reg ap,
                         typename V::reg dp, bool first, typename V::reg& e, typename V::reg& o)
{
    using R = typename V::reg;
    const R ea = V::mul(c.c0, ak), ed = V::mul(c.c3, dk), eap = V::mul(c.c2, ap), edp = V::mul(c.c1, dp);
    const R oa = V::mul(c.c1, ak), od = V::mul(c.n2, dk), oap = V::mul(c.c3, ap), odp = V::mul(c.n0, dp);
    if (first) {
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
}

template <class V, bool StoreGap = true>
void inverse(const float* src, int32_t m, float* dst, int32_t head, int32_t tail)
{
    using R = typename V::reg;
    constexpr int32_t L = V::lanes;
    const d4_lanes_gap gap = d4_inverse_gap(m, head, tail);
    head = gap.head;
    tail = gap.tail;
    const forward_constants<V> c;
    const float* A = src;
    const float* D = src + m * L;
    auto pair = [&](int32_t k) {
        const int32_t kp = k == 0 ? m - 1 : k - 1;
        R e, o;
        inverse_sums<V>(c, V::load(A + k * L), V::load(D + k * L), V::load(A + kp * L), V::load(D + kp * L), k < 2, e,
                        o);
        V::store(dst + (2 * k) * L, e);
        V::store(dst + (2 * k + 1) * L, o);
    };
    for (int32_t k = 0; k < head; ++k) pair(k);
    if constexpr (StoreGap) zero_rows<V>(dst, 2 * head, 2 * tail);
    for (int32_t k = tail; k < m; ++k) pair(k);
}

// The last four approximations in double, rounded once: d4::approx_forward_double_end, lane by lane.
template <int32_t L>
void approx_forward_double_end(const float* src, int32_t n, float* dst)
{
    for (int32_t lane = 0; lane < L; ++lane) d4::approx_forward_double_end(src + lane, n, dst + lane, L);
}

// Odd-phase approximation from samples 2k+1 .. 2k+4: ((t0+t1)+t2)+t3, single precision.
template <class V>
inline typename V::reg approx_forward_sum(const forward_constants<V>& c, typename V::reg x1, typename V::reg x2,
                                          typename V::reg x3, typename V::reg x4)
{
    typename V::reg s = V::add(V::mul(x1, c.c0), V::mul(x2, c.c1));
    s = V::add(s, V::mul(x3, c.c2));
    return V::add(s, V::mul(x4, c.c3));
}

// ((t0+t1)+t2)+t3 in single precision for k < m-4; the double end for the last four.
template <class V, bool StoreGap = true>
void approx_forward(const float* src, int32_t n, float* dst, int32_t head, int32_t tail)
{
    constexpr int32_t L = V::lanes;
    const int32_t m = n / 2;
    const d4_lanes_gap gap = d4_approx_forward_gap(n, head, tail);
    head = gap.head;
    tail = gap.tail;
    const forward_constants<V> c;
    auto output = [&](int32_t k) {
        const float* x = src + (2 * k + 1) * L;
        V::store(dst + k * L,
                 approx_forward_sum<V>(c, V::load(x), V::load(x + L), V::load(x + 2 * L), V::load(x + 3 * L)));
    };
    for (int32_t k = 0; k < head; ++k) output(k);
    if constexpr (StoreGap) zero_rows<V>(dst, head, tail);
    for (int32_t k = tail; k < m - 4; ++k) output(k);
    approx_forward_double_end<L>(src, n, dst);
}

// Outputs 0..3 and 2m-4 .. 2m-1 in double: d4::approx_inverse_double_ends, lane by lane.
template <int32_t L>
void approx_inverse_double_ends(const float* a, int32_t m, float* dst)
{
    for (int32_t lane = 0; lane < L; ++lane) d4::approx_inverse_double_ends(a + lane, m, dst + lane, L);
}

// y[2k+1] = h2*A[k-1] + h0*A[k] and y[2k] = h3*A[k-2] + h1*A[k-1], single precision.
template <class V>
inline typename V::reg approx_inverse_odd(const forward_constants<V>& c, typename V::reg a_prev, typename V::reg a)
{
    return V::add(V::mul(c.c2, a_prev), V::mul(c.c0, a));
}

template <class V>
inline typename V::reg approx_inverse_even(const forward_constants<V>& c, typename V::reg a_prev2,
                                           typename V::reg a_prev)
{
    return V::add(V::mul(c.c3, a_prev2), V::mul(c.c1, a_prev));
}

// Single-precision output j (4 <= j < 2m - 4) of the approximation inverse.
template <class V>
inline void approx_inverse_output(const forward_constants<V>& c, const float* src, float* dst, int32_t j)
{
    constexpr int32_t L = V::lanes;
    const int32_t k = j / 2;
    typename V::reg y;
    if (j % 2 != 0) {
        y = approx_inverse_odd<V>(c, V::load(src + (k - 1) * L), V::load(src + k * L));
    } else {
        y = approx_inverse_even<V>(c, V::load(src + (k - 2) * L), V::load(src + (k - 1) * L));
    }
    V::store(dst + j * L, y);
}

// The single-precision outputs between the double-precision ends.
template <class V, bool StoreGap = true>
void approx_inverse(const float* src, int32_t m, float* dst, int32_t head, int32_t tail)
{
    constexpr int32_t L = V::lanes;
    const d4_lanes_gap gap = d4_approx_inverse_gap(m, head, tail);
    head = gap.head;
    tail = gap.tail;
    const forward_constants<V> c;
    auto output = [&](int32_t j) { approx_inverse_output<V>(c, src, dst, j); };
    for (int32_t j = 4; j < head; ++j) output(j);
    if constexpr (StoreGap) zero_rows<V>(dst, head, tail);
    for (int32_t j = tail; j < 2 * m - 4; ++j) output(j);
    approx_inverse_double_ends<L>(src, m, dst);
}

// The temporal detail pass's rows, 1024 samples, in split form: a line's even samples (x[2k] at
// even[k]) and odd samples (x[2k+1] at odd[k]) side by side, so that every step of the analysis
// and of the synthesis loads its inputs as they lie, L outputs at once, with the arithmetic of the
// column-0 operations (the sums above; the double-precision ends of d4_common.h, through a line
// that holds just the samples they read). Split lines and the approximation lines of the work
// space carry row_pad entries past their end (and the approximations row_pad before their start)
// that repeat the other end of the line, so that the wrapped outputs need no indices of their own.
// Outputs are computed in whole steps of L wherever a step meets [0, head) or [tail, count) (count
// as for the lane operations); the steps between are stored as +0.0.
constexpr int32_t row_n = 1024;
constexpr int32_t row_m = 512;
constexpr int32_t row_pad = 8;
constexpr int32_t row_region = row_pad + row_m + row_pad;  // a half line with room on both sides

// Offsets into the row kernels' work space (d4_lanes_row_work_floats floats).
constexpr int32_t row_work_approx = row_pad;
constexpr int32_t row_work_even = row_work_approx + row_region;
constexpr int32_t row_work_odd = row_work_even + row_region;
constexpr int32_t row_work_ends = row_work_odd + row_region;  // a line for the double-precision ends
static_assert(row_work_ends + row_n <= d4_lanes_row_work_floats);
static_assert(d4_lanes_split_floats >= row_m + row_pad);

inline void repeat_front(float* half)
{
    for (int32_t i = 0; i < row_pad; ++i) half[row_m + i] = half[i];
}

inline void repeat_back(float* line)
{
    for (int32_t i = 1; i <= row_pad; ++i) line[-i] = line[row_m - i];
}

inline bool step_needed(int32_t from, int32_t to, int32_t head, int32_t tail) { return from < head || to > tail; }

// d4_forward of the split line (even, odd) with its ends repeated: approximations to approx[0, 512),
// details to detail[0, 512).
template <class V>
void split_forward(const float* even, const float* odd, int32_t head, int32_t tail, float* approx, float* detail)
{
    constexpr int32_t L = V::lanes;
    const d4_lanes_gap gap = d4_forward_gap(row_n, head, tail);
    head = gap.head;
    tail = gap.tail;
    const forward_constants<V> c;
    for (int32_t k = 0; k < row_m; k += L) {
        typename V::reg a = V::zero(), d = V::zero();
        if (step_needed(k, k + L, head, tail)) {
            forward_sums<V>(c, V::loadu(even + k), V::loadu(odd + k), V::loadu(even + k + 1), V::loadu(odd + k + 1), a,
                            d);
        }
        V::storeu(approx + k, a);
        V::storeu(detail + k, d);
    }
}

// The kept coefficients of a row (split, ends not yet repeated) through the row analysis: the
// details of d4_forward to details, then d4_approx_inverse of its approximations and d4_forward of
// that into late_approx and late_details. bounds holds head and tail of the three steps.
template <class V>
void analyse_row(float* even, float* odd, const int32_t* bounds, float* work, float* details, float* late_approx,
                 float* late_details)
{
    constexpr int32_t L = V::lanes;
    float* const A = work + row_work_approx;
    float* const ye = work + row_work_even;
    float* const yo = work + row_work_odd;
    float* const ends = work + row_work_ends;
    const forward_constants<V> c;

    repeat_front(even);
    repeat_front(odd);
    split_forward<V>(even, odd, bounds[0], bounds[1], A, details);
    repeat_back(A);

    // d4_approx_inverse: y[2k] to ye[k], y[2k+1] to yo[k]; the double-precision ends replace
    // outputs 0..3 and 1020..1023.
    const d4_lanes_gap smooth_gap = d4_approx_inverse_gap(row_m, bounds[2], bounds[3]);
    const int32_t head = smooth_gap.head;
    const int32_t tail = smooth_gap.tail;
    for (int32_t k = 0; k < row_m; k += L) {
        typename V::reg e = V::zero(), o = V::zero();
        if (step_needed(2 * k, 2 * (k + L), head, tail)) {
            e = approx_inverse_even<V>(c, V::loadu(A + k - 2), V::loadu(A + k - 1));
            o = approx_inverse_odd<V>(c, V::loadu(A + k - 1), V::loadu(A + k));
        }
        V::storeu(ye + k, e);
        V::storeu(yo + k, o);
    }
    d4::approx_inverse_double_ends(A, row_m, ends);
    for (int32_t j = 0; j < 4; ++j) {
        (j % 2 == 0 ? ye : yo)[j / 2] = ends[j];
        (j % 2 == 0 ? ye : yo)[row_m - 2 + j / 2] = ends[row_n - 4 + j];
    }
    repeat_front(ye);
    repeat_front(yo);
    split_forward<V>(ye, yo, bounds[4], bounds[5], late_approx, late_details);
}

// The first two steps of the row synthesis: d4_inverse of the late approximations and the filtered
// late details (512 each), then d4_approx_forward of the result into approx[0, 512). bounds holds
// head and tail of both steps.
template <class V>
void synthesise_row(const float* late_approx, const float* late_details, const int32_t* bounds, float* work,
                    float* approx)
{
    using R = typename V::reg;
    constexpr int32_t L = V::lanes;
    const float* const A = late_approx;
    const float* const D = late_details;
    float* const ye = work + row_work_even;
    float* const yo = work + row_work_odd;
    float* const ends = work + row_work_ends;
    const forward_constants<V> c;

    // d4_inverse, output pair k to ye[k], yo[k]. The first step takes A[-1] and D[-1] (the last
    // ones) from a copy of its inputs; pairs 0 and 1 sum in their own order.
    float first_a[L + 1], first_d[L + 1];
    first_a[0] = A[row_m - 1];
    first_d[0] = D[row_m - 1];
    for (int32_t i = 0; i < L; ++i) {
        first_a[i + 1] = A[i];
        first_d[i + 1] = D[i];
    }
    d4_lanes_gap gap = d4_inverse_gap(row_m, bounds[0], bounds[1]);
    for (int32_t k = 0; k < row_m; k += L) {
        R e = V::zero(), o = V::zero();
        if (step_needed(k, k + L, gap.head, gap.tail)) {
            const float* const a = k == 0 ? first_a + 1 : A + k;
            const float* const d = k == 0 ? first_d + 1 : D + k;
            inverse_sums<V>(c, V::loadu(a), V::loadu(d), V::loadu(a - 1), V::loadu(d - 1), false, e, o);
        }
        V::storeu(ye + k, e);
        V::storeu(yo + k, o);
    }
    const forward_constants<one_lane> c1;
    for (int32_t k = 0; k < 2; ++k) {
        inverse_sums<one_lane>(c1, first_a[k + 1], first_d[k + 1], first_a[k], first_d[k], true, ye[k], yo[k]);
    }
    repeat_front(ye);
    repeat_front(yo);

    // d4_approx_forward: approximation k from samples 2k+1 .. 2k+4; the double-precision end
    // replaces the last four, from the samples it reads (1016 .. 1023 and 0 .. 3).
    gap = d4_approx_forward_gap(row_n, bounds[2], bounds[3]);
    for (int32_t k = 0; k < row_m; k += L) {
        R a = V::zero();
        if (step_needed(k, k + L, gap.head, gap.tail)) {
            a = approx_forward_sum<V>(c, V::loadu(yo + k), V::loadu(ye + k + 1), V::loadu(yo + k + 1),
                                      V::loadu(ye + k + 2));
        }
        V::storeu(approx + k, a);
    }
    for (int32_t k = 0; k < 2; ++k) {
        ends[2 * k] = ye[k];
        ends[2 * k + 1] = yo[k];
    }
    for (int32_t k = row_m - 4; k < row_m; ++k) {
        ends[2 * k] = ye[k];
        ends[2 * k + 1] = yo[k];
    }
    d4::approx_forward_double_end(ends, row_n, approx);
}

// The column filtering of a stream's columns while their rows arrive (column_stream_fn in
// d4_lanes.h). Each line between the steps keeps a ring of its last entries and, apart, the entries
// at its far end that the wrapped outputs read; entries between a step's head and its far end are
// +0.0. An entry is a row of the stream's columns, so each output is one pass along a few rows,
// lanes columns at a time, and what it takes to find those rows is paid once per row, not once per
// lane group. Every step runs as far as the entries before it allow, at most a few outputs a round,
// so that no ring entry is overwritten before the step after it has read it: the steps stay within
// a few entries of one another. The far ends are computed as soon as the entries they wrap onto
// exist.
namespace stream {

constexpr int32_t ring_mask = column_stream_ring - 1;

inline int32_t least(int32_t a, int32_t b) { return a < b ? a : b; }

// A line: ring entries below head, +0.0 from head to far, far-end entries from far.
struct line {
    float* ring;
    float* end;
    int32_t head;
    int32_t far;
};

// The lines between the steps, in the order the steps make them, each with where its far end
// starts and where the state keeps it (in entries from column_stream_kept); the zero entry follows
// them. The input's rows have no far end of their own.
constexpr int32_t analysis_far = 508;       // the first forward: approximations A, details D
constexpr int32_t smooth_far = 1016;        // the approximation inverse of A: the late smooth line
constexpr int32_t late_far = 508;           // the second forward: A', D'
constexpr int32_t late_rebuilt_far = 1012;  // the inverse of A' and D': the late smooth line rebuilt
constexpr int32_t new_approx_far = 504;     // its approximation forward: A''
constexpr int32_t analysis_approx_kept = 0;
constexpr int32_t analysis_detail_kept = analysis_approx_kept + (512 - analysis_far);
constexpr int32_t smooth_kept = analysis_detail_kept + (512 - analysis_far);
constexpr int32_t late_approx_kept = smooth_kept + (1024 - smooth_far);
constexpr int32_t late_detail_kept = late_approx_kept + (512 - late_far);
constexpr int32_t late_rebuilt_kept = late_detail_kept + (512 - late_far);
constexpr int32_t new_approx_kept = late_rebuilt_kept + (1024 - late_rebuilt_far);
constexpr int32_t zero_entry = new_approx_kept + (512 - new_approx_far);
static_assert(column_stream_kept + zero_entry < column_stream_entries, "the far ends fit in a stream's state");

// Bits of column_stream_progress::ends: the first forward's far end; the approximation inverse's
// double-precision ends with the far ends of the two steps after it; the approximation forward's.
constexpr int32_t analysis_end = 1, smooth_ends = 2, new_approx_end = 4;

// Runs outputs done .. up to limit, at most `most` of them.
template <typename Output>
inline void step(int32_t& done, int32_t limit, int32_t most, Output&& output)
{
    for (const int32_t to = least(limit, done + most); done < to; ++done) output(done);
}

// One call's view of a stream: its lines, its constants and where the rebuilt rows go. An entry is
// a row of the stream's width columns.
template <class V>
struct lines {
    forward_constants<V> c;
    typename V::reg gain;
    std::ptrdiff_t width;
    const float* zero;  // an entry of +0.0
    line input;
    line analysis_approx, analysis_detail;  // the first forward, its details times the gain
    line smooth;
    line late_approx, late_detail;  // the second forward, its details times the gain
    line late_rebuilt;
    line new_approx;
    int32_t rows;  // the column rows
    float* out;
    int32_t out_mask, out_stride;
};

template <class V>
lines<V> lines_of(float* state, int32_t width, const column_stream_bounds& b, float* out, int32_t out_rows,
                  int32_t out_stride)
{
    const std::ptrdiff_t w = width;
    float* const ends = state + column_stream_kept * w;
    auto ring = [&](int32_t i) { return state + i * column_stream_ring * w; };
    auto kept = [&](int32_t e) { return ends + e * w; };
    const d4_lanes_gap* const g = b.steps;
    return lines<V>{forward_constants<V>{},
                    V::set1(b.gain),
                    w,
                    ends + zero_entry * w,
                    {ring(0), nullptr, b.rows, 1 << 20},
                    {ring(1), kept(analysis_approx_kept), g[0].head, analysis_far},
                    {ring(2), kept(analysis_detail_kept), g[0].head, analysis_far},
                    {ring(3), kept(smooth_kept), g[1].head, smooth_far},
                    {ring(4), kept(late_approx_kept), g[2].head, late_far},
                    {ring(5), kept(late_detail_kept), g[2].head, late_far},
                    {ring(6), kept(late_rebuilt_kept), 2 * g[3].head, late_rebuilt_far},
                    {ring(7), kept(new_approx_kept), g[4].head, new_approx_far},
                    b.rows,
                    out,
                    out_rows - 1,
                    out_stride};
}

// Entry e of a line as the steps read it, and where an output goes.
template <class V>
inline const float* entry(const lines<V>& s, const line& l, int32_t e)
{
    if (e < l.head) return l.ring + (e & ring_mask) * s.width;
    return e >= l.far ? l.end + (e - l.far) * s.width : s.zero;
}

template <class V>
inline float* place(const lines<V>& s, const line& l, int32_t e)
{
    return e >= l.far ? l.end + (e - l.far) * s.width : l.ring + (e & ring_mask) * s.width;
}

// The steps' outputs, as the whole-column operations form them. Pair k of a forward (of the input,
// and of the approximation inverse's output), its detail times the gain.
template <class V>
inline void forward_pair(const lines<V>& s, const line& in, const line& approx, const line& detail, int32_t k)
{
    constexpr int32_t L = V::lanes;
    const float* const v0 = entry(s, in, 2 * k);
    const float* const v1 = entry(s, in, 2 * k + 1);
    const float* const v2 = entry(s, in, (2 * k + 2) & 1023);
    const float* const v3 = entry(s, in, (2 * k + 3) & 1023);
    float* const a = place(s, approx, k);
    float* const d = place(s, detail, k);
    for (std::ptrdiff_t i = 0; i < s.width; i += L) {
        typename V::reg sum, diff;
        forward_sums<V>(s.c, V::load(v0 + i), V::load(v1 + i), V::load(v2 + i), V::load(v3 + i), sum, diff);
        V::store(a + i, sum);
        V::store(d + i, V::mul(diff, s.gain));
    }
}

template <class V>
inline void analysis_pair(const lines<V>& s, int32_t k)
{
    forward_pair(s, s.input, s.analysis_approx, s.analysis_detail, k);
}

template <class V>
inline void late_pair(const lines<V>& s, int32_t k)
{
    forward_pair(s, s.smooth, s.late_approx, s.late_detail, k);
}

// Output j of the approximation inverse, 4 <= j < 1020, from approximations j/2 - 1 and j/2 (odd
// j) or j/2 - 2 and j/2 - 1 (even j).
template <class V>
inline void smooth_output(const lines<V>& s, int32_t j)
{
    constexpr int32_t L = V::lanes;
    const int32_t k = j / 2;
    float* const y = place(s, s.smooth, j);
    if (j % 2 != 0) {
        const float* const v0 = entry(s, s.analysis_approx, k - 1);
        const float* const v1 = entry(s, s.analysis_approx, k);
        for (std::ptrdiff_t i = 0; i < s.width; i += L) {
            V::store(y + i, approx_inverse_odd<V>(s.c, V::load(v0 + i), V::load(v1 + i)));
        }
    } else {
        const float* const v0 = entry(s, s.analysis_approx, k - 2);
        const float* const v1 = entry(s, s.analysis_approx, k - 1);
        for (std::ptrdiff_t i = 0; i < s.width; i += L) {
            V::store(y + i, approx_inverse_even<V>(s.c, V::load(v0 + i), V::load(v1 + i)));
        }
    }
}

// Pair k of an inverse (of the second forward, and of the new approximations with the scaled first
// details): samples 2k and 2k+1 to even and odd (odd may be null: not wanted).
template <class V>
inline void inverse_pair(const lines<V>& s, const line& approx, const line& detail, int32_t k, float* even, float* odd)
{
    constexpr int32_t L = V::lanes;
    const int32_t kp = k == 0 ? 511 : k - 1;
    const float* const ak = entry(s, approx, k);
    const float* const dk = entry(s, detail, k);
    const float* const ap = entry(s, approx, kp);
    const float* const dp = entry(s, detail, kp);
    const bool first = k < 2;
    for (std::ptrdiff_t i = 0; i < s.width; i += L) {
        typename V::reg e, o;
        inverse_sums<V>(s.c, V::load(ak + i), V::load(dk + i), V::load(ap + i), V::load(dp + i), first, e, o);
        V::storeu(even + i, e);
        if (odd != nullptr) V::storeu(odd + i, o);
    }
}

template <class V>
inline void late_rebuilt_pair(const lines<V>& s, int32_t k)
{
    inverse_pair(s, s.late_approx, s.late_detail, k, place(s, s.late_rebuilt, 2 * k),
                 place(s, s.late_rebuilt, 2 * k + 1));
}

// Output k < 508 of the approximation forward.
template <class V>
inline void new_approx_output(const lines<V>& s, int32_t k)
{
    constexpr int32_t L = V::lanes;
    const float* const v0 = entry(s, s.late_rebuilt, 2 * k + 1);
    const float* const v1 = entry(s, s.late_rebuilt, 2 * k + 2);
    const float* const v2 = entry(s, s.late_rebuilt, 2 * k + 3);
    const float* const v3 = entry(s, s.late_rebuilt, 2 * k + 4);
    float* const y = place(s, s.new_approx, k);
    for (std::ptrdiff_t i = 0; i < s.width; i += L) {
        V::store(y + i, approx_forward_sum<V>(s.c, V::load(v0 + i), V::load(v1 + i), V::load(v2 + i), V::load(v3 + i)));
    }
}

// Column rows 2k and 2k+1; the last step stops at the pair of the last row.
template <class V>
inline void rebuilt_pair(const lines<V>& s, int32_t k)
{
    float* const odd = 2 * k + 1 < s.rows ? s.out + ((2 * k + 1) & s.out_mask) * s.out_stride : nullptr;
    inverse_pair(s, s.new_approx, s.analysis_detail, k, s.out + ((2 * k) & s.out_mask) * s.out_stride, odd);
}

// The double-precision ends read a few entries at both ends of their line; they get them, lanes
// columns at a time, in a short line of the same shape (m = 8 for the approximation inverse, n = 16
// for the forward), whose outputs take the same sums as those of the full line. Entries
// first .. first+count-1 of a line go to the short line from index at on.
template <class V>
inline void gather(const lines<V>& s, float* short_line, int32_t at, const line& l, int32_t first, int32_t count,
                   std::ptrdiff_t i)
{
    constexpr int32_t L = V::lanes;
    for (int32_t q = 0; q < count; ++q) {
        std::memcpy(short_line + (at + q) * L, entry(s, l, first + q) + i, sizeof(float) * L);
    }
}

template <class V>
void smooth_double_ends(const lines<V>& s)
{
    constexpr int32_t L = V::lanes;
    for (std::ptrdiff_t i = 0; i < s.width; i += L) {
        float short_line[8 * L] = {}, outputs[16 * L];
        gather(s, short_line, 0, s.analysis_approx, 0, 2, i);
        gather(s, short_line, 4, s.analysis_approx, 508, 4, i);
        approx_inverse_double_ends<L>(short_line, 8, outputs);
        for (int32_t j = 0; j < 4; ++j) V::store(place(s, s.smooth, j) + i, V::loadu(outputs + j * L));
        for (int32_t j = 12; j < 16; ++j) V::store(place(s, s.smooth, 1008 + j) + i, V::loadu(outputs + j * L));
    }
}

template <class V>
void new_approx_double_end(const lines<V>& s)
{
    constexpr int32_t L = V::lanes;
    for (std::ptrdiff_t i = 0; i < s.width; i += L) {
        float short_line[16 * L] = {}, outputs[8 * L];
        gather(s, short_line, 0, s.late_rebuilt, 0, 3, i);
        gather(s, short_line, 9, s.late_rebuilt, 1017, 7, i);
        approx_forward_double_end<L>(short_line, 16, outputs);
        for (int32_t k = 4; k < 8; ++k) V::store(place(s, s.new_approx, 504 + k) + i, V::loadu(outputs + k * L));
    }
}

// The first forward as far as the input rows allow (its wrapped pair reads rows 0 and 1), and its
// far end once they are in. How many of its outputs are known: all 512 once its head is done and
// its far end computed.
template <class V>
int32_t advance_analysis(const lines<V>& s, column_stream_progress& p, const d4_lanes_gap* g, int32_t rows_in,
                         int32_t& done)
{
    const bool all_rows = rows_in >= s.rows;
    step(done, all_rows ? g[0].head : least(g[0].head, (rows_in - 2) / 2), 2, [&](int32_t k) { analysis_pair(s, k); });
    if ((p.ends & analysis_end) == 0 && (all_rows || rows_in >= 2)) {
        for (int32_t k = g[0].tail; k < 512; ++k) analysis_pair(s, k);
        p.ends |= analysis_end;
    }
    const bool known = done >= g[0].head && (p.ends & analysis_end) != 0;
    return known ? 512 : done;
}

// The approximation inverse: outputs 0..3 and the far end once approximations 0, 1 and the far end
// exist (with the far ends of the two steps after it), then outputs 4 on.
template <class V>
void start_smooth(const lines<V>& s, column_stream_progress& p, const d4_lanes_gap* g, int32_t analysis_known,
                  int32_t* done)
{
    if ((p.ends & smooth_ends) != 0 || (p.ends & analysis_end) == 0 || analysis_known < 2) return;
    smooth_double_ends(s);
    for (int32_t j = g[1].tail; j < 1020; ++j) smooth_output(s, j);
    if (done[1] < 4) done[1] = 4;
    // The second forward's wrapped pair reads the smooth line's entries 0 and 1, which the ring
    // still holds.
    for (int32_t k = g[2].tail; k < 512; ++k) late_pair(s, k);
    // Pair 0 of the first inverse reads this far end's last pair.
    for (int32_t k = g[3].tail; k < 512; ++k) late_rebuilt_pair(s, k);
    p.ends |= smooth_ends;
}

// The steps after the first forward, each as far as the line before it allows.
template <class V>
void advance_rest(const lines<V>& s, column_stream_progress& p, const d4_lanes_gap* g, int32_t analysis_known,
                  int32_t* done)
{
    const bool analysis_complete = analysis_known >= 512;
    step(done[1], analysis_complete ? g[1].head : least(g[1].head, 2 * analysis_known), 4,
         [&](int32_t j) { smooth_output(s, j); });
    const int32_t smooth_known = done[1] >= g[1].head ? 1024 : done[1];
    step(done[2], smooth_known >= 1024 ? g[2].head : least(g[2].head, (smooth_known - 2) / 2), 2,
         [&](int32_t k) { late_pair(s, k); });
    const int32_t late_known = done[2] >= g[2].head ? 512 : done[2];
    step(done[3], late_known >= 512 ? g[3].head : least(g[3].head, late_known), 2,
         [&](int32_t k) { late_rebuilt_pair(s, k); });
    const int32_t late_rebuilt_known = done[3] >= g[3].head ? 1024 : 2 * done[3];

    // The approximation forward: its double end reads late_rebuilt[0..2] as well as the far end.
    if ((p.ends & new_approx_end) == 0 && late_rebuilt_known >= 3) {
        for (int32_t k = g[4].tail; k < 508; ++k) new_approx_output(s, k);
        new_approx_double_end(s);
        p.ends |= new_approx_end;
    }
    if ((p.ends & new_approx_end) == 0) return;
    step(done[4], late_rebuilt_known >= 1024 ? g[4].head : least(g[4].head, (late_rebuilt_known - 3) / 2), 2,
         [&](int32_t k) { new_approx_output(s, k); });
    const int32_t new_approx_known = done[4] >= g[4].head ? 512 : done[4];
    // The last inverse needs the scaled details too; pair 0 reads both far ends.
    const int32_t target_rebuilt = least(g[5].head, (s.rows + 1) / 2);
    step(done[5], least(target_rebuilt, least(new_approx_known, analysis_known)), 2,
         [&](int32_t k) { rebuilt_pair(s, k); });
}

}  // namespace stream

// How far each step may go: the leading entries of the line before it that are known, all of them
// once its head is done and its far end computed. Each step goes as far as it can, a few outputs a
// round, until a round moves none.
template <class V>
void stream_columns(float* state, int32_t width, column_stream_progress& p, const column_stream_bounds& b,
                    int32_t rows_in, float* out, int32_t out_rows, int32_t out_stride)
{
    const stream::lines<V> s = stream::lines_of<V>(state, width, b, out, out_rows, out_stride);
    int32_t done[6] = {p.done[0], p.done[1], p.done[2], p.done[3], p.done[4], p.done[5]};
    for (bool moved = true; moved;) {
        const int32_t before[6] = {done[0], done[1], done[2], done[3], done[4], done[5]};
        const int32_t analysis_known = stream::advance_analysis(s, p, b.steps, rows_in, done[0]);
        stream::start_smooth(s, p, b.steps, analysis_known, done);
        if ((p.ends & stream::smooth_ends) != 0) stream::advance_rest(s, p, b.steps, analysis_known, done);
        moved = false;
        for (int32_t q = 0; q < 6; ++q) moved = moved || done[q] != before[q];
    }
    for (int32_t q = 0; q < 6; ++q) p.done[q] = done[q];
}

// The column suppressor of the vertical pass on a block of 512-sample lines, for the rows of some
// blocks of the run (d4_lanes_kernels::suppress_column_blocks): the run is rows 256 .. 511, the result
// collects in scratch rows 256 .. 511 and is then copied back. Sign bits decide the sign tests;
// differences are single precision and every "less" is strict. A lane mask replaces the plain
// suppressor's early exits, which change nothing but the time taken.
template <class V>
void suppress_column_blocks(float* line, float* scratch, float same_sign_limit, float opposite_sign_limit,
                            uint64_t blocks)
{
    using R = typename V::reg;
    constexpr int32_t L = V::lanes;
    constexpr int32_t run = 256;
    const float* x = line + run * L;
    float* s = scratch + run * L;
    const R same_limit = V::set1(same_sign_limit);
    const R opposite_limit = V::set1(opposite_sign_limit);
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
    static_assert(run / 4 == 64, "a bit for every block of the run");
    for_each_block_run(blocks, 4, [&](int32_t from, int32_t to) {
        for (int32_t p = from; p < to; ++p) {
            R zero_here = V::zero();
            if (p <= run - 5) zero_here = pattern(p, +1);
            if (p >= 4) zero_here = V::bit_or(zero_here, pattern(p, -1));
            V::store(s + p * L, V::bit_andnot(zero_here, V::load(x + p * L)));
        }
    });
    // Every test has read the run as it was; only now do the rows taken change.
    for_each_block_run(blocks, 4, [&](int32_t from, int32_t to) {
        std::memcpy(line + (run + from) * L, s + from * L, sizeof(float) * static_cast<size_t>((to - from) * L));
    });
}

// The whole run.
template <class V>
void suppress_column(float* line, float* scratch, float same_sign_limit, float opposite_sign_limit)
{
    suppress_column_blocks<V>(line, scratch, same_sign_limit, opposite_sign_limit, ~uint64_t{0});
}

// The whole-line operations for the outputs of some blocks (d4_lanes_blocks_fn).
template <class V>
void forward_blocks(const float* src, int32_t n, float* dst, uint64_t blocks)
{
    constexpr int32_t L = V::lanes;
    const int32_t m = n / 2;
    const forward_constants<V> c;
    for_each_block_run(blocks, 4, [&](int32_t from, int32_t to) {
        to = to < m ? to : m;
        const int32_t plain_to = to < m - 1 ? to : m - 1;
        for (int32_t k = from; k < plain_to; ++k) {
            const float* x = src + 2 * k * L;
            forward_output<V>(c, x, x + L, x + 2 * L, x + 3 * L, dst + k * L, dst + (m + k) * L);
        }
        if (to == m) {  // the pair that wraps onto x[0], x[1]
            const int32_t k = m - 1;
            forward_output<V>(c, src + (2 * k) * L, src + (2 * k + 1) * L, src, src + L, dst + k * L,
                              dst + (m + k) * L);
        }
    });
}

template <class V>
void inverse_blocks(const float* src, int32_t m, float* dst, uint64_t blocks)
{
    using R = typename V::reg;
    constexpr int32_t L = V::lanes;
    const forward_constants<V> c;
    const float* A = src;
    const float* D = src + m * L;
    for_each_block_run(blocks, 4, [&](int32_t from, int32_t to) {
        to = to < m ? to : m;
        for (int32_t k = from; k < to; ++k) {
            const int32_t kp = k == 0 ? m - 1 : k - 1;
            R e, o;
            inverse_sums<V>(c, V::load(A + k * L), V::load(D + k * L), V::load(A + kp * L), V::load(D + kp * L), k < 2,
                            e, o);
            V::store(dst + (2 * k) * L, e);
            V::store(dst + (2 * k + 1) * L, o);
        }
    });
}

template <class V>
void approx_forward_blocks(const float* src, int32_t n, float* dst, uint64_t blocks)
{
    constexpr int32_t L = V::lanes;
    const int32_t m = n / 2;
    const forward_constants<V> c;
    bool double_end = false;
    for_each_block_run(blocks, 4, [&](int32_t from, int32_t to) {
        to = to < m ? to : m;
        const int32_t single_to = to < m - 4 ? to : m - 4;
        for (int32_t k = from; k < single_to; ++k) {
            const float* x = src + (2 * k + 1) * L;
            V::store(dst + k * L,
                     approx_forward_sum<V>(c, V::load(x), V::load(x + L), V::load(x + 2 * L), V::load(x + 3 * L)));
        }
        double_end = double_end || to > m - 4;
    });
    if (double_end) approx_forward_double_end<L>(src, n, dst);
}

template <class V>
void approx_inverse_blocks(const float* src, int32_t m, float* dst, uint64_t blocks)
{
    constexpr int32_t L = V::lanes;
    const forward_constants<V> c;
    bool double_ends = false;
    for_each_block_run(blocks, 8, [&](int32_t from, int32_t to) {
        to = to < 2 * m ? to : 2 * m;
        const int32_t single_from = from > 4 ? from : 4;
        const int32_t single_to = to < 2 * m - 4 ? to : 2 * m - 4;
        for (int32_t j = single_from; j < single_to; ++j) approx_inverse_output<V>(c, src, dst, j);
        double_ends = double_ends || from < 4 || to > 2 * m - 4;
    });
    if (double_ends) approx_inverse_double_ends<L>(src, m, dst);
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

// A pixel's luma, from the pixels or from a luma plane.
inline int16_t luma_of(const PIXEL_YC& p) { return p.y; }
inline int16_t luma_of(int16_t y) { return y; }

template <typename Luma>
void kept_row(const Luma* p, const Luma* c, const Luma* n, int32_t count, float* even, float* odd)
{
    int32_t j = 0;
    for (; j + 2 <= count; j += 2) {
        even[j / 2] = kept_coefficient(luma_of(p[j]), luma_of(c[j]), luma_of(n[j]));
        odd[j / 2] = kept_coefficient(luma_of(p[j + 1]), luma_of(c[j + 1]), luma_of(n[j + 1]));
    }
    if (j < count) even[j / 2] = kept_coefficient(luma_of(p[j]), luma_of(c[j]), luma_of(n[j]));
}

// The AVX2 set has row loops of its own; these two are then unused.
[[maybe_unused]] void rebuilt_row(const PIXEL_YC* p, const PIXEL_YC* c, const PIXEL_YC* n, const float* f,
                                  int32_t count, float* out)
{
    for (int32_t j = 0; j < count; ++j) out[j] = rebuilt_current_sample(p[j].y, c[j].y, n[j].y, f[j]);
}

// A rebuilt sample as a luma: the truncation of the plain pass (toward zero, low 16 bits, 0x80000000
// outside the 32-bit range and for NaN), kept here so that no copy built with wider instructions
// is shared.
inline int16_t luma_from_sample(float v)
{
    int32_t whole = INT32_MIN;
    if (v > -2147483649.0 && v < 2147483648.0) whole = static_cast<int32_t>(v);
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(whole)));
}

[[maybe_unused]] void rebuilt_luma_row(const PIXEL_YC* p, const PIXEL_YC* c, const PIXEL_YC* n, const float* f,
                                       int32_t count, PIXEL_YC* out)
{
    for (int32_t j = 0; j < count; ++j) {
        out[j].y = luma_from_sample(rebuilt_current_sample(p[j].y, c[j].y, n[j].y, f[j]));
    }
}

// Whether the rebuilt luma of a pixel marks it as changed: abs(cur - luma) > threshold in 32 bits.
inline uint64_t rebuilt_mark(int16_t p, int16_t c, int16_t n, float f, int32_t threshold)
{
    const int32_t d = int32_t{c} - int32_t{luma_from_sample(rebuilt_current_sample(p, c, n, f))};
    return static_cast<uint64_t>((d < 0 ? -d : d) > threshold);
}

// The rebuilt sample as one linear form, e = Kp p + Kc c + Kn n + h1 f (rebuilt_current_sample
// rounds its parts on the way), for the vector kernels that decide most change marks from a rough
// sample e' of it in single precision, the coefficients rounded to single. Where |e'| <= range,
// the lumas' part is below 2^15 in size and h1 f below 2^16, so each of at most seven roundings of
// e' costs at most 2^-9, the rounded coefficients at most 3 * 2^-10 together, c - e' at most 2^-9,
// and the exact sample rounds approximations 1 and 2, detail 2 and itself at most 2^-8 in all: e'
// lies within 0.03 of the exact sample, whose luma is that sample truncated, within 1 of it. So
// |c - e'| > t + margin is a mark and |c - e'| < t - margin none; any other pixel, a NaN or an
// infinity among them (no comparison holds), must take the exact sums.
struct rough_form {
    float p, c, n, f;
};
constexpr rough_form rough_form_coefficients()
{
    // a1 = a1_p p + h2 c + h3 n, a2 = h0 c + a2_n n, d2 = h3 c + d2_n n and e = h3 d2 + h0 a2 + h1 f + h2 a1.
    const double a1_p = static_cast<double>(h0) + static_cast<double>(h1);
    const double a2_n = (static_cast<double>(h1) + static_cast<double>(h2)) + static_cast<double>(h3);
    const double d2_n = (static_cast<double>(h1) - static_cast<double>(h2)) - static_cast<double>(h0);
    const double dh0 = h0, dh2 = h2, dh3 = h3;
    return {static_cast<float>(dh2 * a1_p), static_cast<float>(dh3 * dh3 + dh0 * dh0 + dh2 * dh2),
            static_cast<float>(dh3 * d2_n + dh0 * a2_n + dh2 * dh3), h1};
}
constexpr float rough_range = 32000.0f;
constexpr float rough_margin = 1.5f;

// Marks of pixels from..count-1 ORed into bits, whose words must hold 0 there.
template <typename Luma>
inline void rebuilt_marks_from(const Luma* p, const Luma* c, const Luma* n, const float* f, int32_t from, int32_t count,
                               int32_t threshold, uint64_t* bits)
{
    for (int32_t j = from; j < count; ++j) {
        bits[j / 64] |= rebuilt_mark(luma_of(p[j]), luma_of(c[j]), luma_of(n[j]), f[j], threshold) << (j % 64);
    }
}

template <typename Luma>
void rebuilt_mark_row(const Luma* p, const Luma* c, const Luma* n, const float* f, int32_t count, int32_t threshold,
                      uint64_t* bits)
{
    for (int32_t k = 0; k < (count + 63) / 64; ++k) bits[k] = 0;
    rebuilt_marks_from(p, c, n, f, 0, count, threshold, bits);
}

// The members made from the lane templates, with V's registers and lane count: the transforms,
// the column streams and suppressors, and the row analysis and synthesis. Each set's table takes
// these for its own register type; the pixel-row loops, which do not depend on the lane count,
// are set apart.
template <class V>
constexpr void set_lane_members(d4_lanes_kernels& k)
{
    k.lanes = V::lanes;
    k.forward = forward<V>;
    k.inverse = inverse<V>;
    k.approx_forward = approx_forward<V>;
    k.approx_inverse = approx_inverse<V>;
    k.forward_over_zeros = forward<V, false>;
    k.inverse_over_zeros = inverse<V, false>;
    k.approx_forward_over_zeros = approx_forward<V, false>;
    k.approx_inverse_over_zeros = approx_inverse<V, false>;
    k.forward_blocks = forward_blocks<V>;
    k.inverse_blocks = inverse_blocks<V>;
    k.approx_forward_blocks = approx_forward_blocks<V>;
    k.approx_inverse_blocks = approx_inverse_blocks<V>;
    k.stream_columns = stream_columns<V>;
    k.suppress_column = suppress_column<V>;
    k.suppress_column_blocks = suppress_column_blocks<V>;
    k.analyse_row = analyse_row<V>;
    k.synthesise_row = synthesise_row<V>;
}

}  // namespace lanes_impl
}  // namespace

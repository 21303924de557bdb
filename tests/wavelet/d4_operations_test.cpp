// The D4 operations against their formulas: exact impulse responses, constants and ramps, round
// trips, the two phases, the untouched detail half, and the summation orders that fix every bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cpu/cpu_detect.h"
#include "tests/wavelet/wavelet_test_support.h"
#include "wavelet/wavelet.h"

using namespace wavelet_test;

namespace {

constexpr float h[4] = {0.482962906f, 0.836516321f, 0.224143863f, -0.129409522f};
constexpr float g[4] = {h[3], -h[2], h[1], -h[0]};  // the detail filter

struct implementation {
    std::string name;
    d4_transform_fn* fn;
};

// The twin and every column this machine runs, for one table operation.
std::vector<implementation> implementations(wavelet_op op, d4_transform_fn* twin)
{
    std::vector<implementation> out = {{"twin", twin}};
    const int32_t level = detect_cpu_level();
    for (int col = 0; col < column_count; ++col) {
        if (wavelet_table_needs_sse() && level < col + 1) continue;
        out.push_back(
            {"column " + std::to_string(col), wavelet_ops[static_cast<int>(op) * column_count + col].transform});
    }
    return out;
}

std::vector<float> run(d4_transform_fn* fn, const std::vector<float>& src, int32_t len, float prior = 0.0f)
{
    guarded_line s(static_cast<int>(src.size())), d(static_cast<int>(src.size()));
    for (size_t i = 0; i < src.size(); ++i) {
        s[static_cast<int>(i)] = src[i];
        d[static_cast<int>(i)] = prior;
    }
    fn(s.data(), len, d.data());
    EXPECT_EQ(d.guard_damage(), "");
    return d.values();
}

std::vector<float> random_luma(int n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<float> v(static_cast<size_t>(n));
    std::uniform_real_distribution<float> u(0.0f, 4095.0f);
    for (float& f : v) f = u(rng);
    return v;
}

// The operations straight from their formulas, in long double.
long double ref_forward(const std::vector<float>& x, int i)
{
    const int n = static_cast<int>(x.size()), m = n / 2, k = i % m;
    const float* f = i < m ? h : g;
    long double s = 0;
    for (int t = 0; t < 4; ++t) s += static_cast<long double>(f[t]) * x[static_cast<size_t>((2 * k + t) % n)];
    return s;
}

long double ref_approx_forward(const std::vector<float>& x, int k)
{
    const int n = static_cast<int>(x.size());
    long double s = 0;
    for (int t = 0; t < 4; ++t) s += static_cast<long double>(h[t]) * x[static_cast<size_t>((2 * k + 1 + t) % n)];
    return s;
}

long double ref_inverse(const std::vector<float>& c, int j)
{
    const int m = static_cast<int>(c.size()) / 2, k = j / 2, kp = (k + m - 1) % m;
    const long double A = c[static_cast<size_t>(k)], D = c[static_cast<size_t>(m + k)];
    const long double Ap = c[static_cast<size_t>(kp)], Dp = c[static_cast<size_t>(m + kp)];
    if (j % 2 == 0) return h[2] * Ap + h[1] * Dp + h[0] * A + h[3] * D;
    return h[3] * Ap - h[0] * Dp + h[1] * A - h[2] * D;
}

long double ref_approx_inverse(const std::vector<float>& a, int j)
{
    const int m = static_cast<int>(a.size()) / 2;  // the line holds 2m floats; only A[0, m) is read
    const int k = j / 2;
    auto A = [&](int i) -> long double { return a[static_cast<size_t>(((i % m) + m) % m)]; };
    if (j % 2 != 0) return h[2] * A(k - 1) + h[0] * A(k);
    return h[3] * A(k - 2) + h[1] * A(k - 1);
}

struct formula_case {
    wavelet_op op;
    d4_transform_fn* twin;
    std::function<long double(const std::vector<float>&, int)> ref;
    bool forward;
    int written;  // how many outputs, as a multiple of the line: 2 = whole line, 1 = first half
};

const formula_case formula_cases[] = {
    {op_d4_forward, d4_forward_c, ref_forward, true, 2},
    {op_d4_inverse, d4_inverse_c, ref_inverse, false, 2},
    {op_d4_approx_forward, d4_approx_forward_c, ref_approx_forward, true, 1},
    {op_d4_approx_inverse, d4_approx_inverse_c, ref_approx_inverse, false, 2},
};

// Every output of every implementation, the wrapped ones included, at the smallest and the
// largest length; the part a forward-approximation leaves alone keeps its prior contents.
TEST(D4Operations, EveryOutputFollowsItsFormula)
{
    for (const formula_case& fc : formula_cases) {
        for (int line : {16, 1024}) {
            const std::vector<float> src = random_luma(line, static_cast<uint32_t>(line + fc.op));
            const int32_t len = fc.forward ? line : line / 2;
            const int outputs = fc.written == 2 ? line : line / 2;
            for (const implementation& impl : implementations(fc.op, fc.twin)) {
                SCOPED_TRACE("op " + std::to_string(fc.op) + " " + impl.name + " line " + std::to_string(line));
                const std::vector<float> got = run(impl.fn, src, len, 77.0f);
                for (int i = 0; i < outputs; ++i) {
                    const long double want = fc.ref(src, i);
                    ASSERT_NEAR(got[static_cast<size_t>(i)], static_cast<double>(want), 4096.0 * 4e-7)
                        << "output " << i;
                }
                for (int i = outputs; i < line; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], 77.0f) << "touched " << i;
            }
        }
    }
}

struct impulse_case {
    const char* name;
    wavelet_op op;
    d4_transform_fn* twin;
    bool forward;
    // expected nonzero outputs as (index from the start, or from m when negative offsets are
    // meant relative to the half's end), value
    std::function<std::vector<std::pair<int, float>>(int m)> expected;
    int outputs_checked;  // 2: the whole line, 1: the first half
};

// A unit impulse (sample 0, or A[0] for the inverse operations) gives the coefficients themselves,
// exactly, at the positions the phases put them.
TEST(D4Operations, ImpulseResponses)
{
    const impulse_case cases[] = {
        {"d4_forward", op_d4_forward, d4_forward_c, true,
         [](int m) {
             return std::vector<std::pair<int, float>>{{0, h[0]}, {m - 1, h[2]}, {m, h[3]}, {2 * m - 1, h[1]}};
         },
         2},
        {"d4_approx_forward", op_d4_approx_forward, d4_approx_forward_c, true,
         [](int m) {
             return std::vector<std::pair<int, float>>{{m - 2, h[3]}, {m - 1, h[1]}};
         },
         1},
        {"d4_inverse", op_d4_inverse, d4_inverse_c, false,
         [](int) {
             return std::vector<std::pair<int, float>>{{0, h[0]}, {1, h[1]}, {2, h[2]}, {3, h[3]}};
         },
         2},
        {"d4_approx_inverse", op_d4_approx_inverse, d4_approx_inverse_c, false,
         [](int) {
             return std::vector<std::pair<int, float>>{{1, h[0]}, {2, h[1]}, {3, h[2]}, {4, h[3]}};
         },
         2},
    };
    for (const impulse_case& ic : cases) {
        for (int line : {16, 1024}) {
            std::vector<float> src(static_cast<size_t>(line), 0.0f);
            src[0] = 1.0f;
            const int m = line / 2;
            std::vector<float> want(static_cast<size_t>(ic.outputs_checked == 2 ? line : m), 0.0f);
            for (auto [i, v] : ic.expected(m)) want[static_cast<size_t>(i)] = v;
            for (const implementation& impl : implementations(ic.op, ic.twin)) {
                SCOPED_TRACE(std::string(ic.name) + " " + impl.name + " line " + std::to_string(line));
                std::vector<float> got = run(impl.fn, src, ic.forward ? line : m);
                got.resize(want.size());
                EXPECT_EQ(got, want);
            }
        }
    }
}

TEST(D4Operations, ConstantLineHasNoDetailAndScaledApproximations)
{
    const std::vector<float> flat(1024, 1000.0f);
    const float sqrt2_c = 1000.0f * std::sqrt(2.0f);
    for (const implementation& impl : implementations(op_d4_forward, d4_forward_c)) {
        const std::vector<float> c = run(impl.fn, flat, 1024);
        for (int i = 0; i < 512; ++i) EXPECT_NEAR(c[static_cast<size_t>(i)], sqrt2_c, 1e-3) << impl.name << " " << i;
        for (int i = 512; i < 1024; ++i) EXPECT_NEAR(c[static_cast<size_t>(i)], 0.0f, 1e-4) << impl.name << " " << i;
    }
    for (const implementation& impl : implementations(op_d4_approx_forward, d4_approx_forward_c)) {
        const std::vector<float> c = run(impl.fn, flat, 1024);
        for (int i = 0; i < 512; ++i) EXPECT_NEAR(c[static_cast<size_t>(i)], sqrt2_c, 1e-3) << impl.name << " " << i;
    }
}

// A ramp has no detail except where the periodic extension joins its end to its start.
TEST(D4Operations, RampHasDetailOnlyAtTheWrap)
{
    std::vector<float> ramp(512);
    for (int i = 0; i < 512; ++i) ramp[static_cast<size_t>(i)] = static_cast<float>(i);
    for (const implementation& impl : implementations(op_d4_forward, d4_forward_c)) {
        const std::vector<float> c = run(impl.fn, ramp, 512);
        for (int k = 0; k < 255; ++k) EXPECT_NEAR(c[static_cast<size_t>(256 + k)], 0.0f, 2e-4) << impl.name << " " << k;
        EXPECT_GT(std::fabs(c[511]), 100.0f) << impl.name;
    }
}

TEST(D4Operations, InverseUndoesForwardInEveryColumn)
{
    const std::vector<float> x = random_luma(1024, 5);
    const auto forwards = implementations(op_d4_forward, d4_forward_c);
    const auto inverses = implementations(op_d4_inverse, d4_inverse_c);
    for (size_t i = 0; i < forwards.size(); ++i) {
        const std::vector<float> y = run(inverses[i].fn, run(forwards[i].fn, x, 1024), 512);
        for (int j = 0; j < 1024; ++j)
            ASSERT_NEAR(y[static_cast<size_t>(j)], x[static_cast<size_t>(j)], 4096.0 * 2e-7)
                << forwards[i].name << " " << j;
    }
    // The odd-phase pair: approximations survive a synthesis and a new analysis.
    std::vector<float> a = random_luma(1024, 6);
    for (int j = 512; j < 1024; ++j) a[static_cast<size_t>(j)] = 0.0f;
    const auto afwd = implementations(op_d4_approx_forward, d4_approx_forward_c);
    const auto ainv = implementations(op_d4_approx_inverse, d4_approx_inverse_c);
    for (size_t i = 0; i < afwd.size(); ++i) {
        const std::vector<float> back = run(afwd[i].fn, run(ainv[i].fn, a, 512), 1024);
        for (int j = 0; j < 512; ++j)
            ASSERT_NEAR(back[static_cast<size_t>(j)], a[static_cast<size_t>(j)], 4096.0 * 2e-7)
                << afwd[i].name << " " << j;
    }
}

TEST(D4Operations, ScalarPairRoundTripsShortVectors)
{
    for (int n : {2, 8, 14}) {
        const std::vector<float> x = random_luma(n, static_cast<uint32_t>(n));
        std::vector<float> c(static_cast<size_t>(n)), y(static_cast<size_t>(n));
        d4_forward_scalar(x.data(), n, c.data());
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(c[static_cast<size_t>(i)], static_cast<double>(ref_forward(x, i)), 1e-3);
        d4_inverse_scalar(c.data(), c.data() + n / 2, n / 2, y.data());
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(y[static_cast<size_t>(i)], x[static_cast<size_t>(i)], 4096.0 * 2e-7) << n;
    }
}

// The odd phase is the even phase shifted by one sample: d4_approx_forward(x) is the approximation
// half of d4_forward of x advanced by one, and d4_approx_inverse(A)[j] is output j-1 of d4_inverse
// with all details zero.
TEST(D4Operations, OddPhaseIsTheEvenPhaseShiftedByOne)
{
    const std::vector<float> x = random_luma(64, 9);
    std::vector<float> advanced(64);
    for (int j = 0; j < 64; ++j) advanced[static_cast<size_t>(j)] = x[static_cast<size_t>((j + 1) % 64)];
    const std::vector<float> odd = run(d4_approx_forward_c, x, 64);
    const std::vector<float> even = run(d4_forward_c, advanced, 64);
    for (int k = 0; k < 32; ++k) EXPECT_NEAR(odd[static_cast<size_t>(k)], even[static_cast<size_t>(k)], 2e-3) << k;

    std::vector<float> a = random_luma(64, 10);
    for (int j = 32; j < 64; ++j) a[static_cast<size_t>(j)] = 0.0f;
    const std::vector<float> y_odd = run(d4_approx_inverse_c, a, 32);
    const std::vector<float> y_even = run(d4_inverse_c, a, 32);
    for (int j = 0; j < 64; ++j)
        EXPECT_NEAR(y_odd[static_cast<size_t>(j)], y_even[static_cast<size_t>((j + 63) % 64)], 2e-3) << j;
}

// ---- Summation orders -----------------------------------------------------------------------
// Every order in use is a left fold ((t[p0]+t[p1])+t[p2])+t[p3] of the four products, in single or
// in double precision. For analysis outputs t0..t3 are the products in sample order; for synthesis
// outputs the terms are (a, d, a', d'): the A[k], D[k], A[k-1] and D[k-1] products.
struct order {
    int p[4];
};

float fold_single(const float t[4], order o)
{
    float s = t[o.p[0]] + t[o.p[1]];
    s = s + t[o.p[2]];
    return s + t[o.p[3]];
}

float fold_double(const float t[4], const float c[4], const float x[4], order o)
{
    double v[4];
    for (int i = 0; i < 4; ++i) v[i] = static_cast<double>(c[i]) * static_cast<double>(x[i]);
    double s = v[o.p[0]] + v[o.p[1]];
    s = s + v[o.p[2]];
    (void)t;
    return static_cast<float>(s + v[o.p[3]]);
}

float analysis(const float* x, int n, int first, const float* filt, order o, bool dbl)
{
    float xs[4], t[4];
    for (int i = 0; i < 4; ++i) {
        xs[i] = x[(first + i) % n];
        t[i] = filt[i] * xs[i];
    }
    return dbl ? fold_double(t, filt, xs, o) : fold_single(t, o);
}

// Synthesis output j from A and D (m coefficients each): even j uses (h0, h3, h2, h1) on
// (A[k], D[k], A[k-1], D[k-1]), odd j uses (h1, -h2, h3, -h0).
float synthesis(const float* A, const float* D, int m, int j, order o, bool dbl)
{
    const int k = j / 2, kp = (k + m - 1) % m;
    const float xs[4] = {A[k], D[k], A[kp], D[kp]};
    const float even[4] = {h[0], h[3], h[2], h[1]};
    const float odd[4] = {h[1], -h[2], h[3], -h[0]};
    const float* c = j % 2 == 0 ? even : odd;
    float t[4];
    for (int i = 0; i < 4; ++i) t[i] = c[i] * xs[i];
    return dbl ? fold_double(t, c, xs, o) : fold_single(t, o);
}

TEST(D4Operations, SummationOrdersFixEveryBit)
{
    const order in_turn{{0, 1, 2, 3}};
    const int n = 64, m = 32;
    const std::vector<float> x = random_luma(n, 21);
    std::vector<float> got(static_cast<size_t>(n)), want(static_cast<size_t>(n));

    // d4_forward, column 0 and its twin: approximations ((t0+t1)+t2)+t3, details ((t0+t1)+t3)+t2.
    d4_forward_c(x.data(), n, got.data());
    for (int k = 0; k < m; ++k) {
        want[static_cast<size_t>(k)] = analysis(x.data(), n, 2 * k, h, in_turn, false);
        want[static_cast<size_t>(m + k)] = analysis(x.data(), n, 2 * k, g, order{{0, 1, 3, 2}}, false);
    }
    EXPECT_EQ(got, want) << "d4_forward_c";

    // d4_forward_scalar: ((t3+t1)+t2)+t0 and ((t3+t1)+t0)+t2; the wrapped pair ((t1+t3)+t2)+t0 and
    // ((t1+t0)+t3)+t2; double precision.
    d4_forward_scalar(x.data(), n, got.data());
    for (int k = 0; k < m; ++k) {
        const bool wrap = k == m - 1;
        want[static_cast<size_t>(k)] =
            analysis(x.data(), n, 2 * k, h, wrap ? order{{1, 3, 2, 0}} : order{{3, 1, 2, 0}}, true);
        want[static_cast<size_t>(m + k)] =
            analysis(x.data(), n, 2 * k, g, wrap ? order{{1, 0, 3, 2}} : order{{3, 1, 0, 2}}, true);
    }
    EXPECT_EQ(got, want) << "d4_forward_scalar";

    // d4_approx_forward: single ((t0+t1)+t2)+t3, then the double end: ((t3+t1)+t2)+t0 for m-4 and
    // m-3, ((t1+t2)+t0)+t3 for m-2, ((t3+t2)+t0)+t1 for m-1.
    std::fill(got.begin(), got.end(), 0.0f);
    d4_approx_forward_c(x.data(), n, got.data());
    for (int k = 0; k < m; ++k) {
        const order o = k < m - 4    ? in_turn
                        : k < m - 2  ? order{{3, 1, 2, 0}}
                        : k == m - 2 ? order{{1, 2, 0, 3}}
                                     : order{{3, 2, 0, 1}};
        want[static_cast<size_t>(k)] = analysis(x.data(), n, 2 * k + 1, h, o, k >= m - 4);
    }
    for (int k = m; k < n; ++k) want[static_cast<size_t>(k)] = 0.0f;
    EXPECT_EQ(got, want) << "d4_approx_forward_c";

    // d4_inverse: outputs 0..3 ((a+a')+d)+d', all others ((a+d)+a')+d'; single.
    const float* A = x.data();
    const float* D = x.data() + m;
    d4_inverse_c(x.data(), m, got.data());
    for (int j = 0; j < n; ++j)
        want[static_cast<size_t>(j)] = synthesis(A, D, m, j, j < 4 ? order{{0, 2, 1, 3}} : in_turn, false);
    EXPECT_EQ(got, want) << "d4_inverse_c";

    // d4_inverse_scalar: outputs 0 and 1 ((a+d')+a')+d, all others ((d+a)+d')+a'; double.
    d4_inverse_scalar(A, D, m, got.data());
    for (int j = 0; j < n; ++j)
        want[static_cast<size_t>(j)] = synthesis(A, D, m, j, j < 2 ? order{{0, 3, 2, 1}} : order{{1, 0, 3, 2}}, true);
    EXPECT_EQ(got, want) << "d4_inverse_scalar";
}

// d4_approx_inverse: the ends in double, the interior as two single products summed in single.
TEST(D4Operations, ApproxInverseEndsAreDoubleInteriorSingle)
{
    const int m = 32;
    const std::vector<float> a = random_luma(2 * m, 23);
    std::vector<float> got(2 * m);
    d4_approx_inverse_c(a.data(), m, got.data());
    for (int j = 0; j < 2 * m; ++j) {
        const int k = j / 2;
        const int i0 = j % 2 != 0 ? (k - 1 + m) % m : (k - 2 + m) % m;
        const int i1 = j % 2 != 0 ? k % m : (k - 1 + m) % m;
        const float c0 = j % 2 != 0 ? h[2] : h[3], c1 = j % 2 != 0 ? h[0] : h[1];
        const bool dbl = j < 4 || j >= 2 * m - 4;
        const float want = dbl ? static_cast<float>(static_cast<double>(c0) * a[static_cast<size_t>(i0)] +
                                                    static_cast<double>(c1) * a[static_cast<size_t>(i1)])
                               : c0 * a[static_cast<size_t>(i0)] + c1 * a[static_cast<size_t>(i1)];
        EXPECT_EQ(float_bits(got[static_cast<size_t>(j)]), float_bits(want)) << j;
    }
}

}  // namespace

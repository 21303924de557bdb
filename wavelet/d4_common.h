// Pieces shared by the scalar twins and the vector variants: the D4 coefficients and the
// double-precision ends that every column computes the same way. The functions have internal
// linkage on purpose: the SSE3 file compiles them with its own flags, and the linker must never
// hand that copy to code that runs without SSE3.
#pragma once

#include <cstdint>

namespace d4 {

// The Daubechies-4 low-pass coefficients, as the nearest single-precision values. The high-pass
// filter is (h3, -h2, h1, -h0).
inline constexpr float h0 = 0.482962906f;
inline constexpr float h1 = 0.836516321f;
inline constexpr float h2 = 0.224143863f;
inline constexpr float h3 = -0.129409522f;

namespace {

// Product of a coefficient and a sample in double precision; exact, since both are singles.
inline double dmul(float h, float x) { return static_cast<double>(h) * static_cast<double>(x); }

// The last four approximations of d4_approx_forward, in double and rounded once when stored. They
// replace whatever the single-precision sweep computed for them. Output k uses x[2k+1 .. 2k+4]
// (indices modulo n); t0..t3 are its products in that order. Sample i is x[i * stride] and output k
// goes to dst[k * stride], so the lane-block transforms use it one lane at a time.
inline void approx_forward_double_end(const float* x, int32_t n, float* dst, int32_t stride = 1)
{
    const int32_t m = n / 2;
    auto sample = [&](int32_t i) { return x[(i % n) * stride]; };
    for (int32_t k = m - 4; k < m; ++k) {
        const double t0 = dmul(h0, sample(2 * k + 1));
        const double t1 = dmul(h1, sample(2 * k + 2));
        const double t2 = dmul(h2, sample(2 * k + 3));
        const double t3 = dmul(h3, sample(2 * k + 4));
        double s;
        if (k < m - 2) {  // outputs m-4 and m-3
            s = t3 + t1;
            s = s + t2;
            s = s + t0;
        } else if (k == m - 2) {
            s = t1 + t2;
            s = s + t0;
            s = s + t3;
        } else {  // output m-1
            s = t3 + t2;
            s = s + t0;
            s = s + t1;
        }
        dst[k * stride] = static_cast<float>(s);
    }
}

// Output j of d4_approx_inverse in double, rounded once: y[2k+1] = h2*A[k-1] + h0*A[k] and
// y[2k] = h3*A[k-2] + h1*A[k-1], coefficient indices modulo m; coefficient k is a[k * stride].
inline float approx_inverse_double_output(const float* a, int32_t m, int32_t j, int32_t stride = 1)
{
    const int32_t k = j / 2;
    auto coefficient = [&](int32_t i) { return a[((i + m) % m) * stride]; };
    double s;
    if (j % 2 != 0) {
        const double t_prev = dmul(h2, coefficient(k - 1));
        const double t_this = dmul(h0, coefficient(k));
        s = t_prev + t_this;
    } else {
        const double t_prev2 = dmul(h3, coefficient(k - 2));
        const double t_prev = dmul(h1, coefficient(k - 1));
        s = t_prev2 + t_prev;
    }
    return static_cast<float>(s);
}

// The double-precision ends of d4_approx_inverse: outputs 0..3 and 2m-4 .. 2m-1 (output j goes to
// dst[j * stride]).
inline void approx_inverse_double_ends(const float* a, int32_t m, float* dst, int32_t stride = 1)
{
    for (int32_t j = 0; j < 4; ++j) dst[j * stride] = approx_inverse_double_output(a, m, j, stride);
    for (int32_t j = 2 * m - 4; j < 2 * m; ++j) dst[j * stride] = approx_inverse_double_output(a, m, j, stride);
}

}  // namespace
}  // namespace d4

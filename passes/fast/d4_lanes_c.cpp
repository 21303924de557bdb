// Portable lane blocks: the same operations on plain arrays, for processors without the vector
// variants and as the twin the vector variants are tested against.
#include <cmath>
#include <cstring>

#include "passes/fast/d4_lanes_impl.h"
#include "wavelet/wavelet.h"

namespace {

template <int32_t L>
struct scalar_lanes {
    static constexpr int32_t lanes = L;
    struct reg {
        float v[L];
    };
    static reg load(const float* p)
    {
        reg r;
        for (int32_t i = 0; i < L; ++i) r.v[i] = p[i];
        return r;
    }
    static void store(float* p, const reg& r)
    {
        for (int32_t i = 0; i < L; ++i) p[i] = r.v[i];
    }
    // Plain arrays have no alignment to keep.
    static reg loadu(const float* p) { return load(p); }
    static void storeu(float* p, const reg& r) { store(p, r); }
    static reg set1(float x)
    {
        reg r;
        for (int32_t i = 0; i < L; ++i) r.v[i] = x;
        return r;
    }
    static reg zero() { return set1(0.0f); }
    static reg mul(const reg& a, const reg& b)
    {
        reg r;
        for (int32_t i = 0; i < L; ++i) r.v[i] = a.v[i] * b.v[i];
        return r;
    }
    static reg add(const reg& a, const reg& b)
    {
        reg r;
        for (int32_t i = 0; i < L; ++i) r.v[i] = a.v[i] + b.v[i];
        return r;
    }
    static reg sub(const reg& a, const reg& b)
    {
        reg r;
        for (int32_t i = 0; i < L; ++i) r.v[i] = a.v[i] - b.v[i];
        return r;
    }
    static reg abs(const reg& a)
    {
        reg r;
        for (int32_t i = 0; i < L; ++i) r.v[i] = std::fabs(a.v[i]);
        return r;
    }
    // Masks are all-ones or all-zero bit patterns, as the vector compares give them.
    static reg from_bits(const uint32_t (&bits)[L])
    {
        reg r;
        std::memcpy(r.v, bits, sizeof r.v);
        return r;
    }
    template <typename Op>
    static reg bitwise(const reg& a, const reg& b, Op op)
    {
        uint32_t x[L], y[L];
        std::memcpy(x, a.v, sizeof x);
        std::memcpy(y, b.v, sizeof y);
        for (int32_t i = 0; i < L; ++i) x[i] = op(x[i], y[i]);
        return from_bits(x);
    }
    static reg less(const reg& a, const reg& b)
    {
        uint32_t bits[L];
        for (int32_t i = 0; i < L; ++i) bits[i] = a.v[i] < b.v[i] ? ~0u : 0u;
        return from_bits(bits);
    }
    static reg all_ones()
    {
        uint32_t bits[L];
        for (int32_t i = 0; i < L; ++i) bits[i] = ~0u;
        return from_bits(bits);
    }
    static reg bit_and(const reg& a, const reg& b)
    {
        return bitwise(a, b, [](uint32_t x, uint32_t y) { return x & y; });
    }
    static reg bit_or(const reg& a, const reg& b)
    {
        return bitwise(a, b, [](uint32_t x, uint32_t y) { return x | y; });
    }
    static reg bit_xor(const reg& a, const reg& b)
    {
        return bitwise(a, b, [](uint32_t x, uint32_t y) { return x ^ y; });
    }
    static reg bit_andnot(const reg& a, const reg& b)
    {
        return bitwise(a, b, [](uint32_t x, uint32_t y) { return ~x & y; });
    }
    static reg sign_mask(const reg& a)
    {
        return bitwise(a, a, [](uint32_t x, uint32_t) { return (x >> 31) != 0 ? ~0u : 0u; });
    }
};

using c_lanes = scalar_lanes<4>;
using c8_lanes = scalar_lanes<8>;  // the layout of the AVX2 set

}  // namespace

// The portable twins, 4 lanes: the table every set starts from.
const d4_lanes_kernels d4_lanes_kernels_c = {
    .name = "c",
    .lanes = c_lanes::lanes,
    .forward = lanes_impl::forward<c_lanes>,
    .inverse = lanes_impl::inverse<c_lanes>,
    .approx_forward = lanes_impl::approx_forward<c_lanes>,
    .approx_inverse = lanes_impl::approx_inverse<c_lanes>,
    .forward_over_zeros = lanes_impl::forward<c_lanes, false>,
    .inverse_over_zeros = lanes_impl::inverse<c_lanes, false>,
    .approx_forward_over_zeros = lanes_impl::approx_forward<c_lanes, false>,
    .approx_inverse_over_zeros = lanes_impl::approx_inverse<c_lanes, false>,
    .forward_blocks = lanes_impl::forward_blocks<c_lanes>,
    .inverse_blocks = lanes_impl::inverse_blocks<c_lanes>,
    .approx_forward_blocks = lanes_impl::approx_forward_blocks<c_lanes>,
    .approx_inverse_blocks = lanes_impl::approx_inverse_blocks<c_lanes>,
    .stream_columns = lanes_impl::stream_columns<c_lanes>,
    .suppress_column = lanes_impl::suppress_column<c_lanes>,
    .suppress_column_blocks = lanes_impl::suppress_column_blocks<c_lanes>,
    .kept_row = lanes_impl::kept_row<PIXEL_YC>,
    .kept_row_lumas = lanes_impl::kept_row<int16_t>,
    .rebuilt_row = lanes_impl::rebuilt_row,
    .rebuilt_luma_row = lanes_impl::rebuilt_luma_row,
    .rebuilt_mark_row = lanes_impl::rebuilt_mark_row<PIXEL_YC>,
    .rebuilt_mark_row_lumas = lanes_impl::rebuilt_mark_row<int16_t>,
    .analyse_row = lanes_impl::analyse_row<c_lanes>,
    .synthesise_row = lanes_impl::synthesise_row<c_lanes>,
};

// The same with 8 lanes, the layout of the AVX2 set: the twin the kernel check compares it with.
const d4_lanes_kernels d4_lanes_kernels_c8 = {
    .name = "c8",
    .lanes = c8_lanes::lanes,
    .forward = lanes_impl::forward<c8_lanes>,
    .inverse = lanes_impl::inverse<c8_lanes>,
    .approx_forward = lanes_impl::approx_forward<c8_lanes>,
    .approx_inverse = lanes_impl::approx_inverse<c8_lanes>,
    .forward_over_zeros = lanes_impl::forward<c8_lanes, false>,
    .inverse_over_zeros = lanes_impl::inverse<c8_lanes, false>,
    .approx_forward_over_zeros = lanes_impl::approx_forward<c8_lanes, false>,
    .approx_inverse_over_zeros = lanes_impl::approx_inverse<c8_lanes, false>,
    .forward_blocks = lanes_impl::forward_blocks<c8_lanes>,
    .inverse_blocks = lanes_impl::inverse_blocks<c8_lanes>,
    .approx_forward_blocks = lanes_impl::approx_forward_blocks<c8_lanes>,
    .approx_inverse_blocks = lanes_impl::approx_inverse_blocks<c8_lanes>,
    .stream_columns = lanes_impl::stream_columns<c8_lanes>,
    .suppress_column = lanes_impl::suppress_column<c8_lanes>,
    .suppress_column_blocks = lanes_impl::suppress_column_blocks<c8_lanes>,
    .kept_row = lanes_impl::kept_row<PIXEL_YC>,
    .kept_row_lumas = lanes_impl::kept_row<int16_t>,
    .rebuilt_row = lanes_impl::rebuilt_row,
    .rebuilt_luma_row = lanes_impl::rebuilt_luma_row,
    .rebuilt_mark_row = lanes_impl::rebuilt_mark_row<PIXEL_YC>,
    .rebuilt_mark_row_lumas = lanes_impl::rebuilt_mark_row<int16_t>,
    .analyse_row = lanes_impl::analyse_row<c8_lanes>,
    .synthesise_row = lanes_impl::synthesise_row<c8_lanes>,
};

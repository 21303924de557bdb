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

// The portable pixel-row loops beside V's lane members: the table every set starts from, and with
// 8 lanes the twin of the AVX2 layout.
template <class V>
constexpr d4_lanes_kernels portable_table(const char* name)
{
    d4_lanes_kernels k{};
    k.name = name;
    lanes_impl::set_lane_members<V>(k);
    k.kept_row = lanes_impl::kept_row<PIXEL_YC>;
    k.kept_row_lumas = lanes_impl::kept_row<int16_t>;
    k.rebuilt_row = lanes_impl::rebuilt_row;
    k.rebuilt_luma_row = lanes_impl::rebuilt_luma_row;
    k.rebuilt_mark_row = lanes_impl::rebuilt_mark_row<PIXEL_YC>;
    k.rebuilt_mark_row_lumas = lanes_impl::rebuilt_mark_row<int16_t>;
    return k;
}

}  // namespace

// The portable twins, 4 lanes: the table every set starts from.
constinit const d4_lanes_kernels d4_lanes_kernels_c = portable_table<c_lanes>("c");

// The same with 8 lanes, the layout of the AVX2 set: the twin the kernel check compares it with.
constinit const d4_lanes_kernels d4_lanes_kernels_c8 = portable_table<c8_lanes>("c8");

// Portable lane blocks: the same operations on plain arrays, for processors without the vector
// variants and as the twin the vector variants are tested against.
#include "passes/fast/d4_lanes_impl.h"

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
};

}  // namespace

const d4_lanes_ops d4_lanes_c4 = lanes_impl::make_ops<scalar_lanes<4>>("c4");
const d4_lanes_ops d4_lanes_c8 = lanes_impl::make_ops<scalar_lanes<8>>("c8");

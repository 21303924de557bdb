// SSE2 lane blocks: four lines at once. The x86 baseline of every build (x86-64, and the 32-bit
// build with -msse2).
#include <emmintrin.h>

#include "passes/fast/d4_lanes_impl.h"

namespace {

struct sse2_lanes {
    static constexpr int32_t lanes = 4;
    using reg = __m128;
    static reg load(const float* p) { return _mm_load_ps(p); }
    static void store(float* p, reg r) { _mm_store_ps(p, r); }
    static reg set1(float x) { return _mm_set1_ps(x); }
    static reg zero() { return _mm_setzero_ps(); }
    static reg mul(reg a, reg b) { return _mm_mul_ps(a, b); }
    static reg add(reg a, reg b) { return _mm_add_ps(a, b); }
};

const d4_lanes_ops ops = lanes_impl::make_ops<sse2_lanes>("sse2");

}  // namespace

const d4_lanes_ops* d4_lanes_sse2() { return &ops; }

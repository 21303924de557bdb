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
    static reg loadu(const float* p) { return _mm_loadu_ps(p); }
    static void storeu(float* p, reg r) { _mm_storeu_ps(p, r); }
    static reg set1(float x) { return _mm_set1_ps(x); }
    static reg zero() { return _mm_setzero_ps(); }
    static reg mul(reg a, reg b) { return _mm_mul_ps(a, b); }
    static reg add(reg a, reg b) { return _mm_add_ps(a, b); }
    static reg sub(reg a, reg b) { return _mm_sub_ps(a, b); }
    static reg abs(reg a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
    static reg less(reg a, reg b) { return _mm_cmplt_ps(a, b); }
    static reg all_ones() { return _mm_castsi128_ps(_mm_set1_epi32(-1)); }
    static reg bit_and(reg a, reg b) { return _mm_and_ps(a, b); }
    static reg bit_or(reg a, reg b) { return _mm_or_ps(a, b); }
    static reg bit_xor(reg a, reg b) { return _mm_xor_ps(a, b); }
    static reg bit_andnot(reg a, reg b) { return _mm_andnot_ps(a, b); }  // ~a & b
    static reg sign_mask(reg a) { return _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(a), 31)); }
};

const d4_lanes_ops ops = lanes_impl::make_ops<sse2_lanes>("sse2");

}  // namespace

const d4_lanes_ops* d4_lanes_sse2() { return &ops; }

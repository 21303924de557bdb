// AVX2 lane blocks: eight lines at once. Only this file is built with -mavx2; nothing here runs
// unless cpu_runs_avx2() said so.
#include <immintrin.h>

#include "passes/fast/d4_lanes_impl.h"

namespace {

struct avx2_lanes {
    static constexpr int32_t lanes = 8;
    using reg = __m256;
    static reg load(const float* p) { return _mm256_load_ps(p); }
    static void store(float* p, reg r) { _mm256_store_ps(p, r); }
    static reg set1(float x) { return _mm256_set1_ps(x); }
    static reg zero() { return _mm256_setzero_ps(); }
    static reg mul(reg a, reg b) { return _mm256_mul_ps(a, b); }
    static reg add(reg a, reg b) { return _mm256_add_ps(a, b); }
    static reg sub(reg a, reg b) { return _mm256_sub_ps(a, b); }
    static reg abs(reg a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
    static reg less(reg a, reg b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static reg all_ones() { return _mm256_castsi256_ps(_mm256_set1_epi32(-1)); }
    static reg bit_and(reg a, reg b) { return _mm256_and_ps(a, b); }
    static reg bit_or(reg a, reg b) { return _mm256_or_ps(a, b); }
    static reg bit_xor(reg a, reg b) { return _mm256_xor_ps(a, b); }
    static reg bit_andnot(reg a, reg b) { return _mm256_andnot_ps(a, b); }  // ~a & b
    static reg sign_mask(reg a) { return _mm256_castsi256_ps(_mm256_srai_epi32(_mm256_castps_si256(a), 31)); }
};

const d4_lanes_ops ops = lanes_impl::make_ops<avx2_lanes>("avx2");

}  // namespace

const d4_lanes_ops* d4_lanes_avx2() { return &ops; }

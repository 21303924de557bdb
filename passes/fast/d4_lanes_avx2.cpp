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
};

const d4_lanes_ops ops = lanes_impl::make_ops<avx2_lanes>("avx2");

}  // namespace

const d4_lanes_ops* d4_lanes_avx2() { return &ops; }

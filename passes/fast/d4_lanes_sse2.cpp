// SSE2 lane blocks: four lines at once. The x86 baseline of every build (x86-64, and the 32-bit
// build with -msse2).
#include <emmintrin.h>

#include "passes/fast/d4_lanes_impl.h"
#include "wavelet/wavelet.h"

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

// The change marks of the rebuilt lumas, four pixels at a time, mostly from the rough form
// (lanes_impl::rough_form) with seven separate roundings; a pixel it leaves open takes the exact
// sums alone. From the pixels or from luma planes.
template <typename Luma>
void rebuilt_mark_row(const Luma* p, const Luma* c, const Luma* n, const float* f, int32_t count, int32_t threshold,
                      uint64_t* bits)
{
    using lanes_impl::luma_of;
    const int32_t words = (count + 63) / 64;
    for (int32_t k = 0; k < words; ++k) bits[k] = 0;
    // A negative threshold is taken as 0 here, under which no rough sample settles a pixel as
    // unmarked; the exact sums take the threshold as it is.
    const int32_t t = threshold < 0 ? 0 : (threshold > 65535 ? 65535 : threshold);
    constexpr lanes_impl::rough_form k = lanes_impl::rough_form_coefficients();
    const __m128 kp = _mm_set1_ps(k.p), kc = _mm_set1_ps(k.c), kn = _mm_set1_ps(k.n), kf = _mm_set1_ps(k.f);
    const __m128 above = _mm_set1_ps(static_cast<float>(t) + lanes_impl::rough_margin);
    const __m128 below = _mm_set1_ps(static_cast<float>(t) - lanes_impl::rough_margin);
    const __m128 in_range = _mm_set1_ps(lanes_impl::rough_range);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    auto lumas4 = [](const Luma* q) {
        return _mm_cvtepi32_ps(_mm_setr_epi32(luma_of(q[0]), luma_of(q[1]), luma_of(q[2]), luma_of(q[3])));
    };
    int32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m128 vc = lumas4(c + j);
        __m128 e = _mm_mul_ps(kp, lumas4(p + j));
        e = _mm_add_ps(e, _mm_mul_ps(kc, vc));
        e = _mm_add_ps(e, _mm_mul_ps(kn, lumas4(n + j)));
        e = _mm_add_ps(e, _mm_mul_ps(kf, _mm_loadu_ps(f + j)));
        const __m128 distance = _mm_and_ps(_mm_sub_ps(vc, e), magnitude);
        const __m128 usable = _mm_cmple_ps(_mm_and_ps(e, magnitude), in_range);
        const __m128 marked = _mm_cmpgt_ps(distance, above);
        const __m128 clear = _mm_cmplt_ps(distance, below);
        const int settled = _mm_movemask_ps(_mm_and_ps(usable, _mm_or_ps(marked, clear)));
        uint64_t m = 0;
        if (settled == 0xf) {
            m = static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_ps(marked)));
        } else {
            for (int32_t q = 0; q < 4; ++q) {
                m |= lanes_impl::rebuilt_mark(luma_of(p[j + q]), luma_of(c[j + q]), luma_of(n[j + q]), f[j + q],
                                              threshold)
                     << q;
            }
        }
        bits[j / 64] |= m << (j % 64);  // four bits from a multiple of four stay in one word
    }
    lanes_impl::rebuilt_marks_from(p, c, n, f, j, count, threshold, bits);
}

}  // namespace

// The sse2 set's lane blocks, 4 lanes: the transforms, streams and column suppressors with SSE2
// registers and the marks of the rebuilt lumas four at a time. The other row loops keep the
// portable forms.
void d4_lanes_kernels_init_sse2(d4_lanes_kernels& k)
{
    k.name = "sse2";
    lanes_impl::set_lane_members<sse2_lanes>(k);
    k.rebuilt_mark_row = rebuilt_mark_row<PIXEL_YC>;
    k.rebuilt_mark_row_lumas = rebuilt_mark_row<int16_t>;
}

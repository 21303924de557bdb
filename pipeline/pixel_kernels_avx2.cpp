// The pixel stages' kernels with AVX2. Only this file is built with -mavx2; nothing here runs
// unless the processor module chose the avx2 set. The contracts are in pipeline/pixel_kernels.h.
//
// All of it is integer arithmetic on values that start as 16-bit ones, done in 32-bit lanes as the
// scalar code does it, so the results are exact. The divisions truncate toward zero: by 2 and 4
// with a sign correction before the shift; by 9 as a product with the single-precision 1/9, which
// is exact here. A sum s of nine 16-bit values is below 2^24 in size and converts exactly. The
// stored 1/9 is a little above 1/9 (by a factor below 1 + 2^-24), so s times it lies on the far
// side of s/9 from zero, by at most 2^15 * 2^-24 = 2^-9, and rounding adds at most another 2^-9
// below 2^15. A whole s/9 is representable, so the rounded product cannot fall short of it nor
// reach the next whole number; any other s/9 lies at least 1/9 from a whole number. Truncating the
// product therefore truncates s/9.
//
// The pair kernel takes sixteen pixels in 16-bit lanes instead, only for rows in the narrow range,
// where each of its sums fits and each of its roundings gives the 32-bit one (see below).
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "pipeline/mask_bits.h"
#include "pipeline/pixel_kernels.h"

namespace {

// The byte shuffles that gather the y, cb or cr words of eight pixels (48 bytes) from their three
// 16-byte thirds, -1 where another third supplies the word.
struct third_picks {
    signed char b[3][16];
};
constexpr third_picks y_picks{{{0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                               {-1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1},
                               {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11}}};
constexpr third_picks cb_picks{{{2, 3, 8, 9, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                                {-1, -1, -1, -1, -1, -1, 4, 5, 10, 11, -1, -1, -1, -1, -1, -1},
                                {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 6, 7, 12, 13}}};
constexpr third_picks cr_picks{{{4, 5, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                                {-1, -1, -1, -1, 0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1},
                                {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15}}};

struct split_masks {
    __m128i y[3], cb[3], cr[3];
};

const split_masks& masks()
{
    static const split_masks m = [] {
        split_masks v;
        for (int k = 0; k < 3; ++k) {
            v.y[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y_picks.b[k]));
            v.cb[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb_picks.b[k]));
            v.cr[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr_picks.b[k]));
        }
        return v;
    }();
    return m;
}

// The same for sixteen pixels, each shuffle repeated in both halves, as constants that the
// shuffles read from memory: a row's split then keeps no masks in registers.
struct wide_picks {
    alignas(32) signed char b[3][32];
};
constexpr wide_picks widened(const third_picks& t)
{
    wide_picks w{};
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 16; ++i) w.b[k][i] = w.b[k][16 + i] = t.b[k][i];
    }
    return w;
}
constexpr wide_picks wide_y = widened(y_picks), wide_cb = widened(cb_picks), wide_cr = widened(cr_picks);

struct eight_pixels {
    __m128i a, b, c;
    explicit eight_pixels(const PIXEL_YC* p)
    {
        const auto* q = reinterpret_cast<const __m128i*>(p);
        a = _mm_loadu_si128(q);
        b = _mm_loadu_si128(q + 1);
        c = _mm_loadu_si128(q + 2);
    }
    __m128i pick(const __m128i (&m)[3]) const
    {
        return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m[0]), _mm_shuffle_epi8(b, m[1])),
                            _mm_shuffle_epi8(c, m[2]));
    }
};

// Sixteen pixels (96 bytes) as three registers, each holding a third of pixels 0 .. 7 in its low
// half and the same third of pixels 8 .. 15 in its high half, so that the eight-pixel byte
// shuffles apply to both halves at once.
struct sixteen_pixels {
    __m256i a, b, c;
    explicit sixteen_pixels(const PIXEL_YC* p)
    {
        const auto* q = reinterpret_cast<const __m128i*>(p);
        a = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(q)), _mm_loadu_si128(q + 3), 1);
        b = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(q + 1)), _mm_loadu_si128(q + 4), 1);
        c = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(q + 2)), _mm_loadu_si128(q + 5), 1);
    }
    __m256i pick(const wide_picks& m) const
    {
        auto at = [&](int k) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(m.b[k])); };
        return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, at(0)), _mm256_shuffle_epi8(b, at(1))),
                               _mm256_shuffle_epi8(c, at(2)));
    }
};

// Bits of the sixteen 16-bit lanes of a comparison result, lane k in bit k.
inline uint32_t word_bits(__m256i v)
{
    const auto m = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(v, v)));
    return (m & 0xffu) | ((m >> 8) & 0xff00u);
}

template <bool WithMoved>
void luma_change_bits_rows(const PIXEL_YC* a, const PIXEL_YC* b, int32_t count, int32_t threshold, uint64_t* bits,
                           uint64_t* moved)
{
    const split_masks& m = masks();
    // Sixteen at a time in 16 bits: max - min is the difference's size, exact as an unsigned
    // 16-bit value, and compares with the threshold as signed values once both are offset by
    // 2^15. A negative threshold is exceeded by every difference, one of 65535 or more by none.
    const int32_t clamped = threshold < 0 ? 0 : (threshold > 65535 ? 65535 : threshold);
    const __m256i limit = _mm256_set1_epi16(static_cast<int16_t>(clamped - 32768));
    const __m256i offset = _mm256_set1_epi16(static_cast<int16_t>(-32768));
    const uint32_t always = threshold < 0 ? 0xffffu : 0u;
    const __m256i limit32 = _mm256_set1_epi32(threshold);
    const int32_t words = (count + 63) / 64;
    for (int32_t k = 0; k < words; ++k) {
        bits[k] = 0;
        if (WithMoved) moved[k] = 0;
    }
    int32_t j = 0;
    for (; j + 16 <= count; j += 16) {
        const __m256i ya = sixteen_pixels(a + j).pick(wide_y);
        const __m256i yb = sixteen_pixels(b + j).pick(wide_y);
        const __m256i size = _mm256_sub_epi16(_mm256_max_epi16(ya, yb), _mm256_min_epi16(ya, yb));
        const __m256i beyond = _mm256_cmpgt_epi16(_mm256_xor_si256(size, offset), limit);
        bits[j / 64] |= static_cast<uint64_t>(word_bits(beyond) | always) << (j % 64);
        if (WithMoved) {
            const uint32_t differ = ~word_bits(_mm256_cmpeq_epi16(ya, yb)) & 0xffffu;
            moved[j / 64] |= static_cast<uint64_t>(differ) << (j % 64);
        }
    }
    for (; j + 8 <= count; j += 8) {
        const __m256i ya = _mm256_cvtepi16_epi32(eight_pixels(a + j).pick(m.y));
        const __m256i yb = _mm256_cvtepi16_epi32(eight_pixels(b + j).pick(m.y));
        const __m256i d = _mm256_sub_epi32(ya, yb);
        const __m256i beyond = _mm256_cmpgt_epi32(_mm256_abs_epi32(d), limit32);
        bits[j / 64] |= static_cast<uint64_t>(_mm256_movemask_ps(_mm256_castsi256_ps(beyond))) << (j % 64);
        if (WithMoved) {
            const __m256i same = _mm256_cmpeq_epi32(d, _mm256_setzero_si256());
            moved[j / 64] |= static_cast<uint64_t>(~_mm256_movemask_ps(_mm256_castsi256_ps(same)) & 0xff) << (j % 64);
        }
    }
    for (; j < count; ++j) {
        const int32_t d = int32_t{a[j].y} - int32_t{b[j].y};
        bits[j / 64] |= static_cast<uint64_t>((d < 0 ? -d : d) > threshold) << (j % 64);
        if (WithMoved) moved[j / 64] |= static_cast<uint64_t>(d != 0) << (j % 64);
    }
}

void luma_change_bits_avx2(const PIXEL_YC* a, const PIXEL_YC* b, int32_t count, int32_t threshold, uint64_t* bits,
                           uint64_t* moved)
{
    if (moved != nullptr) {
        luma_change_bits_rows<true>(a, b, count, threshold, bits, moved);
    } else {
        luma_change_bits_rows<false>(a, b, count, threshold, bits, moved);
    }
}

// The narrow range as unsigned 16-bit lanes: a luma offset by -narrow_luma_low is in range where
// it is at most the range's width, a chroma offset by narrow_chroma where it is at most twice that
// (every other value wraps above them). The largest of each, taken lane by lane, tells.
struct narrow_check {
    __m256i luma_offset = _mm256_set1_epi16(static_cast<int16_t>(-narrow_luma_low));
    __m256i chroma_offset = _mm256_set1_epi16(static_cast<int16_t>(narrow_chroma));
    __m256i luma_most = _mm256_setzero_si256(), chroma_most = _mm256_setzero_si256();
    void take(__m256i y, __m256i cb, __m256i cr)
    {
        luma_most = _mm256_max_epu16(luma_most, _mm256_add_epi16(y, luma_offset));
        chroma_most = _mm256_max_epu16(
            chroma_most, _mm256_max_epu16(_mm256_add_epi16(cb, chroma_offset), _mm256_add_epi16(cr, chroma_offset)));
    }
    bool narrow() const
    {
        const __m256i luma = _mm256_subs_epu16(luma_most, _mm256_set1_epi16(narrow_luma_high - narrow_luma_low));
        const __m256i chroma = _mm256_subs_epu16(chroma_most, _mm256_set1_epi16(2 * narrow_chroma));
        const __m256i outside = _mm256_or_si256(luma, chroma);
        return _mm256_testz_si256(outside, outside) != 0;
    }
};

bool split_row_avx2(const PIXEL_YC* src, int32_t count, int16_t* y, int16_t* cb, int16_t* cr)
{
    narrow_check check;
    int32_t j = 0;
    for (; j + 16 <= count; j += 16) {
        const sixteen_pixels p(src + j);
        const __m256i vy = p.pick(wide_y), vcb = p.pick(wide_cb), vcr = p.pick(wide_cr);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + j), vy);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb + j), vcb);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr + j), vcr);
        check.take(vy, vcb, vcr);
    }
    const split_masks& m = masks();
    for (; j + 8 <= count; j += 8) {
        const eight_pixels p(src + j);
        const __m128i vy = p.pick(m.y), vcb = p.pick(m.cb), vcr = p.pick(m.cr);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + j), vy);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + j), vcb);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + j), vcr);
        check.take(_mm256_zextsi128_si256(vy), _mm256_zextsi128_si256(vcb), _mm256_zextsi128_si256(vcr));
    }
    bool narrow = check.narrow();
    for (; j < count; ++j) {
        y[j] = src[j].y;
        cb[j] = src[j].cb;
        cr[j] = src[j].cr;
        narrow = narrow && in_narrow_range(src[j]);
    }
    return narrow;
}

// Four mask words at a time. Each bit gets the column to its left or right: the words shifted by
// one, with the bit that crosses from the neighbouring word (of this vector, or of the one before
// or after it).
inline __m256i from_left_words(__m256i x, __m256i before)
{
    const __m256i previous =
        _mm256_blend_epi32(_mm256_permute4x64_epi64(x, 0x90), _mm256_permute4x64_epi64(before, 0xff), 0x03);
    return _mm256_or_si256(_mm256_slli_epi64(x, 1), _mm256_srli_epi64(previous, 63));
}

inline __m256i from_right_words(__m256i x, __m256i after)
{
    const __m256i next =
        _mm256_blend_epi32(_mm256_permute4x64_epi64(x, 0xf9), _mm256_permute4x64_epi64(after, 0x00), 0xc0);
    return _mm256_or_si256(_mm256_srli_epi64(x, 1), _mm256_slli_epi64(next, 63));
}

// Words v * 4 .. v * 4 + 3 of a row of words, 0 past its end.
inline __m256i row_words(const uint64_t* row, int32_t v, int32_t words)
{
    const int32_t k = v * 4;
    if (k + 4 <= words) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + k));
    if (k >= words) return _mm256_setzero_si256();
    const __m256i lanes = _mm256_set_epi64x(3, 2, 1, 0);
    const __m256i valid = _mm256_cmpgt_epi64(_mm256_set1_epi64x(words - k), lanes);
    return _mm256_maskload_epi64(reinterpret_cast<const long long*>(row + k), valid);
}

template <clean_rule Rule>
void clean_rows(const uint64_t* src, uint64_t* dst, int32_t w, int32_t h, int32_t from, int32_t to)
{
    if (w < 3) return;  // no inner column
    const int32_t words = mask_words(w);
    const int32_t vectors = (words + 3) / 4;
    const __m256i lanes = _mm256_set_epi64x(3, 2, 1, 0);
    auto inner_of = [&](int32_t v) {
        if (v != 0 && v + 1 != vectors) return _mm256_set1_epi64x(-1);
        const int32_t k = v * 4;
        auto at = [&](int32_t x) { return static_cast<long long>(inner_columns(k + x, w)); };
        return _mm256_set_epi64x(at(3), at(2), at(1), at(0));
    };
    for (int32_t i = from > 1 ? from : 1; i < (to < h - 1 ? to : h - 1); ++i) {
        const uint64_t* up = src + static_cast<ptrdiff_t>(i - 1) * words;
        const uint64_t* row = src + static_cast<ptrdiff_t>(i) * words;
        const uint64_t* down = src + static_cast<ptrdiff_t>(i + 1) * words;
        uint64_t* out = dst + static_cast<ptrdiff_t>(i) * words;
        __m256i up_prev = _mm256_setzero_si256(), row_prev = up_prev, down_prev = up_prev;
        __m256i up_cur = row_words(up, 0, words), row_cur = row_words(row, 0, words);
        __m256i down_cur = row_words(down, 0, words);
        for (int32_t v = 0; v < vectors; ++v) {
            const __m256i up_next = row_words(up, v + 1, words), row_next = row_words(row, v + 1, words);
            const __m256i down_next = row_words(down, v + 1, words);
            const __m256i left = from_left_words(row_cur, row_prev), right = from_right_words(row_cur, row_next);
            const __m256i above = up_cur, below = down_cur;
            __m256i value;
            if (Rule == clean_rule::fill_gap) {
                const __m256i vertical = _mm256_and_si256(above, below), horizontal = _mm256_and_si256(left, right);
                const __m256i filled = _mm256_or_si256(_mm256_and_si256(vertical, _mm256_or_si256(left, right)),
                                                       _mm256_and_si256(horizontal, _mm256_or_si256(above, below)));
                value = _mm256_or_si256(row_cur, filled);
            } else {
                __m256i one = _mm256_setzero_si256(), two = one;
                const __m256i up_left = from_left_words(up_cur, up_prev), up_right = from_right_words(up_cur, up_next);
                const __m256i down_left = from_left_words(down_cur, down_prev);
                const __m256i down_right = from_right_words(down_cur, down_next);
                for (const __m256i& x : {up_left, above, up_right, left, right, down_left, below, down_right}) {
                    two = _mm256_or_si256(two, _mm256_and_si256(one, x));
                    one = _mm256_or_si256(one, x);
                }
                value = Rule == clean_rule::prune_end ? _mm256_andnot_si256(_mm256_andnot_si256(two, one), row_cur)
                                                      : _mm256_and_si256(row_cur, one);
            }
            const __m256i inner = inner_of(v);
            const __m256i valid = _mm256_cmpgt_epi64(_mm256_set1_epi64x(words - v * 4), lanes);
            const __m256i kept = _mm256_maskload_epi64(reinterpret_cast<const long long*>(out + v * 4), valid);
            const __m256i merged = _mm256_or_si256(_mm256_and_si256(value, inner), _mm256_andnot_si256(inner, kept));
            _mm256_maskstore_epi64(reinterpret_cast<long long*>(out + v * 4), valid, merged);
            up_prev = up_cur, row_prev = row_cur, down_prev = down_cur;
            up_cur = up_next, row_cur = row_next, down_cur = down_next;
        }
    }
}

void clean_step_avx2(clean_rule rule, const uint64_t* src, uint64_t* dst, int32_t w, int32_t h, int32_t from,
                     int32_t to)
{
    switch (rule) {
        case clean_rule::prune_end: return clean_rows<clean_rule::prune_end>(src, dst, w, h, from, to);
        case clean_rule::prune_isolated: return clean_rows<clean_rule::prune_isolated>(src, dst, w, h, from, to);
        case clean_rule::fill_gap: return clean_rows<clean_rule::fill_gap>(src, dst, w, h, from, to);
    }
}

// Eight 16-bit values from p, sign-extended to 32 bits.
inline __m256i load8(const int16_t* p)
{
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
inline __m256i absdiff(__m256i a, __m256i b) { return _mm256_abs_epi32(_mm256_sub_epi32(a, b)); }
inline __m256i within(__m256i a, __m256i b, __m256i t) { return _mm256_cmpgt_epi32(t, absdiff(a, b)); }
inline __m256i beyond(__m256i a, __m256i b, __m256i t) { return _mm256_cmpgt_epi32(absdiff(a, b), t); }
inline __m256i both(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
inline __m256i either(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }

inline __m256i half(__m256i s) { return _mm256_srai_epi32(add(s, _mm256_srli_epi32(s, 31)), 1); }
inline __m256i quarter(__m256i s)
{
    return _mm256_srai_epi32(add(s, _mm256_srli_epi32(_mm256_srai_epi32(s, 31), 30)), 2);
}
inline __m256i ninth(__m256i s)
{
    return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(s), _mm256_set1_ps(1.0f / 9.0f)));
}

// The three components of a vector of pixels, in 32-bit lanes (or, for the pair kernel, 16-bit ones).
struct lanes3 {
    __m256i y, cb, cr;
};

inline lanes3 blend(const lanes3& a, const lanes3& b, __m256i take_b)
{
    return {_mm256_blendv_epi8(a.y, b.y, take_b), _mm256_blendv_epi8(a.cb, b.cb, take_b),
            _mm256_blendv_epi8(a.cr, b.cr, take_b)};
}

struct wide_thresholds {
    __m256i contrast, block, smooth, column, area_luma, area_chroma, pairs;
    explicit wide_thresholds(const classifier_thresholds& t)
            : contrast(_mm256_set1_epi32(t.contrast)), block(_mm256_set1_epi32(t.block)),
              smooth(_mm256_set1_epi32(t.smooth)), column(_mm256_set1_epi32(3 * t.smooth)),
              area_luma(_mm256_set1_epi32(t.area_luma)), area_chroma(_mm256_set1_epi32(t.area_chroma)),
              pairs(_mm256_set1_epi32(t.pairs))
    {}
};

// One frame of the group: its planes and, once asked for, its area averages.
struct group_frame {
    const int16_t* const (*plane)[3];  // rows -2 .. +2
    int32_t j0;
    bool have_area = false;
    lanes3 area_avg;  // valid once have_area is set

    group_frame(const int16_t* const (*p)[3], int32_t first) : plane(p), j0(first) {}

    __m256i at(int32_t r, int32_t c, int32_t k) const { return load8(plane[2 + r][k] + j0 + c); }
    lanes3 centre() const { return {at(0, 0, 0), at(0, 0, 1), at(0, 0, 2)}; }
    // The sums over rows -2, 0 and +2 and columns -1 .. +1 (exact in 32 bits in any order): the
    // three rows' sums of columns j0 - 1 .. j0 + 8, then those shifted by one and by two columns.
    const lanes3& area()
    {
        if (!have_area) {
            __m256i s[3];
            // Unrolled, the three components' sums take about a twentieth fewer instructions.
#pragma GCC unroll 3
            for (int32_t k = 0; k < 3; ++k) {
                const int16_t* const r0 = plane[0][k] + j0 - 1;
                const int16_t* const r2 = plane[2][k] + j0 - 1;
                const int16_t* const r4 = plane[4][k] + j0 - 1;
                const __m256i first = add(add(load8(r0), load8(r2)), load8(r4));  // columns j0 - 1 .. j0 + 6
                auto two = [](const int16_t* p) {
                    int32_t v;
                    std::memcpy(&v, p, sizeof v);
                    return _mm_cvtepi16_epi32(_mm_cvtsi32_si128(v));
                };
                const __m128i last = _mm_add_epi32(_mm_add_epi32(two(r0 + 8), two(r2 + 8)), two(r4 + 8));
                // Columns j0 + 3 .. j0 + 8 in the order the byte shifts within each half want them.
                const __m256i cross = _mm256_permute2x128_si256(first, _mm256_castsi128_si256(last), 0x21);
                const __m256i by_one = _mm256_alignr_epi8(cross, first, 4);
                const __m256i by_two = _mm256_alignr_epi8(cross, first, 8);
                s[k] = add(add(first, by_one), by_two);
            }
            area_avg = {ninth(s[0]), ninth(s[1]), ninth(s[2])};
            have_area = true;
        }
        return area_avg;
    }
};

inline uint32_t lane_bits(__m256i v) { return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(v))); }

// classify_dot_pixel on eight pixels: all lanes set where the pixel is settled, and out its output
// there. Only the first try (with_static) looks for a static place. The tests are taken cheapest
// first, and the rest is skipped once no pixel of open (bit k for lane k) can be settled any more.
// Inlined, so that out and the loaded rows stay in registers.
__attribute__((always_inline)) inline __m256i judge(const wide_thresholds& t, group_frame& earlier, group_frame& middle,
                                                    group_frame& later, bool with_static, uint32_t open, lanes3& out)
{
    const lanes3 e = earlier.centre(), mi = middle.centre(), l = later.centre();
    const __m256i m = mi.y;
    __m256i is_static = _mm256_setzero_si256();
    out = mi;
    if (with_static) {
        const __m256i same_as_earlier =
            both(within(e.y, m, t.contrast), both(within(e.cb, mi.cb, t.contrast), within(e.cr, mi.cr, t.contrast)));
        const __m256i same_as_later =
            both(within(l.y, m, t.contrast), both(within(l.cb, mi.cb, t.contrast), within(l.cr, mi.cr, t.contrast)));
        const __m256i flat_column =
            both(within(middle.at(-2, 0, 0), m, t.contrast), within(middle.at(2, 0, 0), m, t.contrast));
        is_static = either(either(same_as_earlier, same_as_later), flat_column);
        open &= ~lane_bits(is_static);
        if (open == 0) return is_static;
    }

    const __m256i up = middle.at(-1, 0, 0), down = middle.at(1, 0, 0);
    const __m256i left = middle.at(0, -1, 0), right = middle.at(0, 1, 0);
    const __m256i prev_pair_y = half(add(e.y, m));
    const __m256i next_pair_y = half(add(m, l.y));
    const __m256i vertical = either(beyond(m, up, t.contrast), beyond(m, down, t.contrast));
    const __m256i horizontal = either(beyond(m, left, t.contrast), beyond(m, right, t.contrast));
    const __m256i in_time = either(beyond(m, e.y, t.contrast), beyond(m, l.y, t.contrast));
    const __m256i pairs = within(prev_pair_y, next_pair_y, t.pairs);
    __m256i repair = both(both(vertical, horizontal), both(in_time, pairs));
    if ((lane_bits(repair) & open) == 0) return is_static;

    const __m256i up_left = middle.at(-1, -1, 0), up_right = middle.at(-1, 1, 0);
    const __m256i down_left = middle.at(1, -1, 0), down_right = middle.at(1, 1, 0);
    const __m256i smooth_vertical = both(within(up, m, t.smooth), within(down, m, t.smooth));
    const __m256i smooth_horizontal = both(within(left, m, t.smooth), within(right, m, t.smooth));
    const __m256i column_left = add(add(up_left, left), down_left);
    const __m256i column_centre = add(add(up, m), down);
    const __m256i column_right = add(add(up_right, right), down_right);
    const __m256i smooth_columns = both(_mm256_cmpgt_epi32(t.column, absdiff(column_left, column_centre)),
                                        _mm256_cmpgt_epi32(t.column, absdiff(column_right, column_centre)));
    repair = _mm256_andnot_si256(either(either(smooth_vertical, smooth_horizontal), smooth_columns), repair);

    const __m256i blocks[4] = {
        quarter(add(add(add(up_left, left), up), m)), quarter(add(add(add(up_right, right), up), m)),
        quarter(add(add(add(down_left, down), left), m)), quarter(add(add(add(down_right, down), right), m))};
    __m256i block_prev = _mm256_setzero_si256(), block_next = _mm256_setzero_si256();
    for (const __m256i& b : blocks) {
        block_prev = either(block_prev, within(b, prev_pair_y, t.block));
        block_next = either(block_next, within(b, next_pair_y, t.block));
    }
    repair = both(repair, either(block_prev, block_next));
    if ((lane_bits(repair) & open) == 0) return is_static;

    const lanes3& area_mid = middle.area();
    const lanes3& area_earlier = earlier.area();
    const lanes3& area_later = later.area();
    const __m256i area_prev = within(area_mid.y, area_earlier.y, t.area_luma);
    const __m256i area_next = within(area_mid.y, area_later.y, t.area_luma);
    const __m256i cb_moved =
        either(beyond(area_mid.cb, area_earlier.cb, t.area_chroma), beyond(area_mid.cb, area_later.cb, t.area_chroma));
    const __m256i cr_moved =
        either(beyond(area_mid.cr, area_earlier.cr, t.area_chroma), beyond(area_mid.cr, area_later.cr, t.area_chroma));
    const __m256i chroma_moved = either(cb_moved, cr_moved);
    repair = both(repair, _mm256_andnot_si256(chroma_moved, either(area_prev, area_next)));

    const lanes3 prev_pair{prev_pair_y, half(add(e.cb, mi.cb)), half(add(e.cr, mi.cr))};
    const lanes3 next_pair{next_pair_y, half(add(mi.cb, l.cb)), half(add(mi.cr, l.cr))};
    const lanes3 repaired = blend(prev_pair, next_pair, either(block_next, area_next));
    // A static place keeps the middle pixel whatever the other tests say.
    out = with_static ? blend(repaired, mi, is_static) : repaired;
    return either(repair, is_static);
}

// The settled lanes' outputs into the eight pixels at out, the others left as they are: the three
// components' 16-bit words interleaved into the pixels' three 16-byte thirds, each blended into
// the thirds as loaded by the lanes' mask (a word of 0 or -1 for each pixel), widened the same way.
inline void store_settled_words(__m128i y, __m128i cb, __m128i cr, __m128i mask, PIXEL_YC* out)
{
    // Word w of third k is component w' % 3 of pixel w' / 3, w' = 8 k + w: byte picks from y, cb,
    // cr (-1 where another component goes) and from the mask (the pixel's word), built when the
    // program is compiled.
    struct byte_picks {
        alignas(16) signed char b[16];
    };
    static constexpr byte_picks from_y[3] = {{{0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 4, 5, -1, -1}},
                                             {{-1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1, 10, 11}},
                                             {{-1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15, -1, -1, -1, -1}}};
    static constexpr byte_picks from_cb[3] = {{{-1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 4, 5}},
                                              {{-1, -1, -1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1}},
                                              {{10, 11, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15, -1, -1}}};
    static constexpr byte_picks from_cr[3] = {{{-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1}},
                                              {{4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1}},
                                              {{-1, -1, 10, 11, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15}}};
    static constexpr byte_picks pixel_of[3] = {{{0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 4, 5, 4, 5}},
                                               {{4, 5, 6, 7, 6, 7, 6, 7, 8, 9, 8, 9, 8, 9, 10, 11}},
                                               {{10, 11, 10, 11, 12, 13, 12, 13, 12, 13, 14, 15, 14, 15, 14, 15}}};
    auto pick = [](const byte_picks& p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p.b)); };
    __m128i* const o = reinterpret_cast<__m128i*>(out);
    for (int32_t k = 0; k < 3; ++k) {
        const __m128i third =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(y, pick(from_y[k])), _mm_shuffle_epi8(cb, pick(from_cb[k]))),
                         _mm_shuffle_epi8(cr, pick(from_cr[k])));
        _mm_storeu_si128(o + k,
                         _mm_blendv_epi8(_mm_loadu_si128(o + k), third, _mm_shuffle_epi8(mask, pick(pixel_of[k]))));
    }
}

// The same from 32-bit lanes, packed to 16 bits.
inline void store_settled(const lanes3& v, __m256i settled, PIXEL_YC* out)
{
    // Every value is a pixel component or the average of two (the mask 0 or -1), so the packing
    // never saturates.
    auto words = [](__m256i x) { return _mm_packs_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1)); };
    store_settled_words(words(v.y), words(v.cb), words(v.cr), words(settled), out);
}

void repair_group_avx2(const classifier_thresholds& t, const repair_rows& rows, int32_t j0, uint32_t candidates,
                       bool shifted_tries, int32_t restore_threshold, PIXEL_YC* out_pixels, repair_group_result& result)
{
    const wide_thresholds wt(t);
    group_frame f[5] = {
        {rows.plane[0], j0}, {rows.plane[1], j0}, {rows.plane[2], j0}, {rows.plane[3], j0}, {rows.plane[4], j0}};
    lanes3 out;
    const __m256i first = judge(wt, f[1], f[2], f[3], true, candidates, out);
    result.first = lane_bits(first) & candidates;
    result.shifted = 0;
    uint32_t open = candidates & ~result.first;
    if (shifted_tries && open != 0) {
        lanes3 shifted_out;
        const __m256i second = _mm256_andnot_si256(first, judge(wt, f[0], f[1], f[2], false, open, shifted_out));
        out = blend(out, shifted_out, second);
        result.shifted = lane_bits(second) & open;
        open &= ~result.shifted;
        if (open != 0) {
            const __m256i third =
                _mm256_andnot_si256(either(first, second), judge(wt, f[2], f[3], f[4], false, open, shifted_out));
            out = blend(out, shifted_out, third);
            result.shifted |= lane_bits(third) & open;
        }
    }
    // The settled lanes' outputs into the row, and which of them moved the luma of frame n.
    const uint32_t settled_bits = result.first | result.shifted;
    const __m256i settled = _mm256_cmpgt_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(settled_bits)),
                                                                _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)),
                                               _mm256_setzero_si256());
    store_settled(out, settled, out_pixels);
    const __m256i current = f[2].at(0, 0, 0);
    result.moved = settled_bits & ~lane_bits(_mm256_cmpeq_epi32(out.y, current));
    result.strong = settled_bits & lane_bits(beyond(out.y, current, _mm256_set1_epi32(restore_threshold)));
}

// ---- Sixteen pixels in 16 bits, for rows in the narrow range ----
//
// There every difference the tries take is at most 21843 in magnitude (two sums of three lumas),
// and every sum of two, three or four components fits in 16 bits, so each test gives the 32-bit
// answer: a threshold t compared with such a distance d tests alike once clamped to 0 .. 32767 for
// "t > d" and to -1 .. 32767 for "d > t". The halves and quarters round toward zero as the 32-bit
// ones do. The area sums of nine lumas go up to 60921: they are formed as unsigned values offset by
// 9 * 512 (see luma_ninth16).

inline __m256i load16(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i add16(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
inline __m256i distance16(__m256i a, __m256i b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }
// t as clamped for "t > d" (within) and for "d > t" (beyond).
inline __m256i within_limit(int32_t t) { return _mm256_set1_epi16(static_cast<int16_t>(std::clamp(t, 0, 32767))); }
inline __m256i beyond_limit(int32_t t) { return _mm256_set1_epi16(static_cast<int16_t>(std::clamp(t, -1, 32767))); }
inline __m256i within16(__m256i a, __m256i b, __m256i t) { return _mm256_cmpgt_epi16(t, distance16(a, b)); }
inline __m256i beyond16(__m256i a, __m256i b, __m256i t) { return _mm256_cmpgt_epi16(distance16(a, b), t); }
inline __m256i half16(__m256i s) { return _mm256_srai_epi16(add16(s, _mm256_srli_epi16(s, 15)), 1); }
inline __m256i quarter16(__m256i s)
{
    return _mm256_srai_epi16(add16(s, _mm256_srli_epi16(_mm256_srai_epi16(s, 15), 14)), 2);
}

// s / 9 rounded toward zero, as ninth gives it (its single-precision product truncates to the
// exact quotient over this range): for unsigned u up to 65535, (u * 58255) >> 19 is u / 9 exactly.
// Lumas: u is the sum offset by 4608 = 9 * 512, so u / 9 - 512 is the quotient rounded down; below 0
// it is one less than the quotient rounded toward zero unless u is a multiple of 9. Chromas: the
// quotient of the magnitude, given the sum's sign.
struct ninth_constants {
    __m256i multiplier = _mm256_set1_epi16(-7281);  // 58255
    __m256i offset_quotient = _mm256_set1_epi16(512);
    __m256i offset = _mm256_set1_epi16(9 * 512);
};
inline __m256i ninth_of_unsigned(__m256i u, const ninth_constants& k)
{
    return _mm256_srli_epi16(_mm256_mulhi_epu16(u, k.multiplier), 3);
}
inline __m256i luma_ninth16(__m256i offset_sum, const ninth_constants& k)
{
    const __m256i q = ninth_of_unsigned(offset_sum, k);
    const __m256i negative = _mm256_cmpgt_epi16(k.offset_quotient, q);
    const __m256i whole = _mm256_cmpeq_epi16(offset_sum, add16(_mm256_slli_epi16(q, 3), q));
    return _mm256_sub_epi16(_mm256_sub_epi16(q, k.offset_quotient), _mm256_andnot_si256(whole, negative));
}
inline __m256i chroma_ninth16(__m256i s, const ninth_constants& k)
{
    return _mm256_sign_epi16(ninth_of_unsigned(_mm256_abs_epi16(s), k), s);
}

struct narrow_thresholds {
    __m256i contrast_within, contrast_beyond, block, smooth, column, area_luma, area_chroma, pairs;
    ninth_constants ninths;
    explicit narrow_thresholds(const classifier_thresholds& t)
            : contrast_within(within_limit(t.contrast)), contrast_beyond(beyond_limit(t.contrast)),
              block(within_limit(t.block)), smooth(within_limit(t.smooth)), column(within_limit(3 * t.smooth)),
              area_luma(within_limit(t.area_luma)), area_chroma(beyond_limit(t.area_chroma)),
              pairs(within_limit(t.pairs))
    {}
};

// group_frame for sixteen pixels.
struct narrow_frame {
    const int16_t* const (*plane)[3];
    int32_t j0;
    bool have_area = false;
    lanes3 area_avg;

    narrow_frame(const int16_t* const (*p)[3], int32_t first) : plane(p), j0(first) {}

    __m256i at(int32_t r, int32_t c, int32_t k) const { return load16(plane[2 + r][k] + j0 + c); }
    lanes3 centre() const { return {at(0, 0, 0), at(0, 0, 1), at(0, 0, 2)}; }
    // The sums over rows -2, 0 and +2 and columns -1 .. +1, each exact in any order.
    __attribute__((always_inline)) const lanes3& area(const ninth_constants& nk)
    {
        if (!have_area) {
            auto sum = [&](int32_t k) {
                auto row = [&](int32_t r) { return add16(add16(at(r, -1, k), at(r, 0, k)), at(r, 1, k)); };
                return add16(add16(row(-2), row(0)), row(2));
            };
            area_avg = {luma_ninth16(add16(sum(0), nk.offset), nk), chroma_ninth16(sum(1), nk),
                        chroma_ninth16(sum(2), nk)};
            have_area = true;
        }
        return area_avg;
    }
};

inline uint32_t byte_bits(__m256i v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }

// judge on sixteen pixels, test for test. open holds two bits for each lane (bits 2k and 2k + 1
// for lane k), as _mm256_movemask_epi8 gives them.
__attribute__((always_inline)) inline __m256i judge16(const narrow_thresholds& t, narrow_frame& earlier,
                                                      narrow_frame& middle, narrow_frame& later, bool with_static,
                                                      uint32_t open, lanes3& out)
{
    const lanes3 e = earlier.centre(), mi = middle.centre(), l = later.centre();
    const __m256i m = mi.y;
    __m256i is_static = _mm256_setzero_si256();
    out = mi;
    const __m256i& contrast = t.contrast_within;
    if (with_static) {
        const __m256i same_as_earlier =
            _mm256_and_si256(within16(e.y, m, contrast),
                             _mm256_and_si256(within16(e.cb, mi.cb, contrast), within16(e.cr, mi.cr, contrast)));
        const __m256i same_as_later =
            _mm256_and_si256(within16(l.y, m, contrast),
                             _mm256_and_si256(within16(l.cb, mi.cb, contrast), within16(l.cr, mi.cr, contrast)));
        const __m256i flat_column =
            _mm256_and_si256(within16(middle.at(-2, 0, 0), m, contrast), within16(middle.at(2, 0, 0), m, contrast));
        is_static = _mm256_or_si256(_mm256_or_si256(same_as_earlier, same_as_later), flat_column);
        open &= ~byte_bits(is_static);
        if (open == 0) return is_static;
    }

    const __m256i& apart = t.contrast_beyond;
    const __m256i up = middle.at(-1, 0, 0), down = middle.at(1, 0, 0);
    const __m256i left = middle.at(0, -1, 0), right = middle.at(0, 1, 0);
    const __m256i prev_pair_y = half16(add16(e.y, m));
    const __m256i next_pair_y = half16(add16(m, l.y));
    const __m256i vertical = _mm256_or_si256(beyond16(m, up, apart), beyond16(m, down, apart));
    const __m256i horizontal = _mm256_or_si256(beyond16(m, left, apart), beyond16(m, right, apart));
    const __m256i in_time = _mm256_or_si256(beyond16(m, e.y, apart), beyond16(m, l.y, apart));
    const __m256i pairs = within16(prev_pair_y, next_pair_y, t.pairs);
    __m256i repair = _mm256_and_si256(_mm256_and_si256(vertical, horizontal), _mm256_and_si256(in_time, pairs));
    if ((byte_bits(repair) & open) == 0) return is_static;

    const __m256i up_left = middle.at(-1, -1, 0), up_right = middle.at(-1, 1, 0);
    const __m256i down_left = middle.at(1, -1, 0), down_right = middle.at(1, 1, 0);
    const __m256i smooth_vertical = _mm256_and_si256(within16(up, m, t.smooth), within16(down, m, t.smooth));
    const __m256i smooth_horizontal = _mm256_and_si256(within16(left, m, t.smooth), within16(right, m, t.smooth));
    const __m256i column_left = add16(add16(up_left, left), down_left);
    const __m256i column_centre = add16(add16(up, m), down);
    const __m256i column_right = add16(add16(up_right, right), down_right);
    const __m256i smooth_columns = _mm256_and_si256(within16(column_left, column_centre, t.column),
                                                    within16(column_right, column_centre, t.column));
    repair = _mm256_andnot_si256(_mm256_or_si256(_mm256_or_si256(smooth_vertical, smooth_horizontal), smooth_columns),
                                 repair);

    const __m256i blocks[4] = {quarter16(add16(add16(add16(up_left, left), up), m)),
                               quarter16(add16(add16(add16(up_right, right), up), m)),
                               quarter16(add16(add16(add16(down_left, down), left), m)),
                               quarter16(add16(add16(add16(down_right, down), right), m))};
    __m256i block_prev = _mm256_setzero_si256(), block_next = _mm256_setzero_si256();
    for (const __m256i& b : blocks) {
        block_prev = _mm256_or_si256(block_prev, within16(b, prev_pair_y, t.block));
        block_next = _mm256_or_si256(block_next, within16(b, next_pair_y, t.block));
    }
    repair = _mm256_and_si256(repair, _mm256_or_si256(block_prev, block_next));
    if ((byte_bits(repair) & open) == 0) return is_static;

    const lanes3& area_mid = middle.area(t.ninths);
    const lanes3& area_earlier = earlier.area(t.ninths);
    const lanes3& area_later = later.area(t.ninths);
    const __m256i area_prev = within16(area_mid.y, area_earlier.y, t.area_luma);
    const __m256i area_next = within16(area_mid.y, area_later.y, t.area_luma);
    const __m256i cb_moved = _mm256_or_si256(beyond16(area_mid.cb, area_earlier.cb, t.area_chroma),
                                             beyond16(area_mid.cb, area_later.cb, t.area_chroma));
    const __m256i cr_moved = _mm256_or_si256(beyond16(area_mid.cr, area_earlier.cr, t.area_chroma),
                                             beyond16(area_mid.cr, area_later.cr, t.area_chroma));
    const __m256i chroma_moved = _mm256_or_si256(cb_moved, cr_moved);
    repair = _mm256_and_si256(repair, _mm256_andnot_si256(chroma_moved, _mm256_or_si256(area_prev, area_next)));

    const lanes3 prev_pair{prev_pair_y, half16(add16(e.cb, mi.cb)), half16(add16(e.cr, mi.cr))};
    const lanes3 next_pair{next_pair_y, half16(add16(mi.cb, l.cb)), half16(add16(mi.cr, l.cr))};
    const lanes3 repaired = blend(prev_pair, next_pair, _mm256_or_si256(block_next, area_next));
    out = with_static ? blend(repaired, mi, is_static) : repaired;
    return _mm256_or_si256(repair, is_static);
}

void repair_pairs_avx2(const classifier_thresholds& t, const repair_rows& rows, const repair_pair_job* jobs,
                       int32_t count, bool shifted_tries, int32_t restore_threshold, PIXEL_YC* row,
                       repair_group_result* results)
{
    const narrow_thresholds nt(t);
    const __m256i restore = beyond_limit(restore_threshold);
    const __m256i lane_bit = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384,
                                               static_cast<int16_t>(-32768));
    for (int32_t q = 0; q < count; ++q) {
        const int32_t j0 = jobs[q].j0;
        const uint32_t candidates = jobs[q].candidates;
        repair_group_result& result = results[q];
        narrow_frame f[5] = {
            {rows.plane[0], j0}, {rows.plane[1], j0}, {rows.plane[2], j0}, {rows.plane[3], j0}, {rows.plane[4], j0}};
        lanes3 out;
        const __m256i candidate = _mm256_cmpeq_epi16(
            _mm256_and_si256(_mm256_set1_epi16(static_cast<int16_t>(candidates)), lane_bit), lane_bit);
        const __m256i first =
            _mm256_and_si256(candidate, judge16(nt, f[1], f[2], f[3], true, byte_bits(candidate), out));
        __m256i settled = first;
        __m256i open = _mm256_andnot_si256(first, candidate);
        if (shifted_tries && !_mm256_testz_si256(open, open)) {
            lanes3 shifted_out;
            const __m256i second =
                _mm256_and_si256(open, judge16(nt, f[0], f[1], f[2], false, byte_bits(open), shifted_out));
            out = blend(out, shifted_out, second);
            open = _mm256_andnot_si256(second, open);
            settled = _mm256_or_si256(settled, second);
            if (!_mm256_testz_si256(open, open)) {
                const __m256i third =
                    _mm256_and_si256(open, judge16(nt, f[2], f[3], f[4], false, byte_bits(open), shifted_out));
                out = blend(out, shifted_out, third);
                settled = _mm256_or_si256(settled, third);
            }
        }
        // The settled lanes' outputs into the row, and which of them moved the luma of frame n.
        result.first = word_bits(first);
        result.shifted = word_bits(_mm256_andnot_si256(first, settled));
        const uint32_t settled_bits = result.first | result.shifted;
        auto low = [](__m256i x) { return _mm256_castsi256_si128(x); };
        auto high = [](__m256i x) { return _mm256_extracti128_si256(x, 1); };
        store_settled_words(low(out.y), low(out.cb), low(out.cr), low(settled), row + j0);
        store_settled_words(high(out.y), high(out.cb), high(out.cr), high(settled), row + j0 + 8);
        const __m256i current = f[2].at(0, 0, 0);
        result.moved = settled_bits & ~word_bits(_mm256_cmpeq_epi16(out.y, current));
        result.strong = settled_bits & word_bits(beyond16(out.y, current, restore));
    }
}

}  // namespace

// Not a member of the table: the pair kernel's 16-bit roundings, for the test that checks them
// against their 32-bit forms.
void narrow_roundings_avx2(const int16_t* s, int32_t count, int16_t* half, int16_t* quarter, int16_t* luma_ninth,
                           int16_t* chroma_ninth)
{
    const ninth_constants k;
    for (int32_t j = 0; j + 16 <= count; j += 16) {
        const __m256i v = load16(s + j);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(half + j), half16(v));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(quarter + j), quarter16(v));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma_ninth + j), luma_ninth16(v, k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(chroma_ninth + j), chroma_ninth16(v, k));
    }
}

void pixel_kernels_init_avx2(pixel_kernels& k)
{
    k.name = "avx2";
    k.luma_change_bits = luma_change_bits_avx2;
    k.clean_step = clean_step_avx2;
    k.split_row = split_row_avx2;
    k.repair_group = repair_group_avx2;
    k.repair_pairs = repair_pairs_avx2;
    k.judges_groups = true;
}

// The dot reductions' pixel loops eight pixels at a time with AVX2, giving the bits of the
// portable twins in line_rows_c.cpp. Only this file is built with -mavx2; nothing here runs unless
// the processor module chose the avx2 set. Shapes the wide steps do not cover go to the twins.
#include <immintrin.h>

#include <cstdint>

#include "passes/fast/d4_lanes.h"
#include "passes/fast/line_rows.h"
#include "passes/fast/pixel_lumas_avx2.h"
#include "passes/pass_support.h"

namespace {

using ireg = __m256i;

// The tallest column the wide write-back keeps a list of rows for.
constexpr int32_t max_column_rows = 512;
using reg = __m256;

// The lumas of eight neighbouring pixels, widened to 32 bits.
inline ireg lumas8(const PIXEL_YC* p) { return _mm256_cvtepi16_epi32(lumas8_16(p)); }

// The lumas of eight neighbouring pixels of a frame, from its luma plane where there is one.
inline ireg lumas8(const PIXEL_YC* pixels, const int16_t* plane, std::ptrdiff_t at)
{
    if (plane != nullptr) return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + at)));
    return lumas8(pixels + at);
}

// Lanes whose exact difference a - b exceeds the whole-number threshold t (both 16-bit values, so
// the difference fits).
inline ireg differs_more(ireg a, ireg b, ireg t)
{
    return _mm256_cmpgt_epi32(_mm256_abs_epi32(_mm256_sub_epi32(a, b)), t);
}

// The low 16 bits of each lane, read as signed.
inline ireg low_16_signed(ireg v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16); }

// The twins' truncate_to_luma: the 32-bit truncation gives 0x80000000 outside its range and for
// NaN, as the scalar conversion does by its range test.
inline ireg truncated_lumas(reg v) { return low_16_signed(_mm256_cvttps_epi32(v)); }

// vertical_candidate: + 0.5 in double, then truncated.
inline ireg vertical_candidates(reg v)
{
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d lo = _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), half);
    const __m256d hi = _mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), half);
    return low_16_signed(_mm256_set_m128i(_mm256_cvttpd_epi32(hi), _mm256_cvttpd_epi32(lo)));
}

inline int32_t lane_bits(ireg m) { return _mm256_movemask_ps(_mm256_castsi256_ps(m)); }

// Stores the candidates' lumas in the lanes of bits.
inline void store_lumas(PIXEL_YC* p, ireg candidates, int32_t bits)
{
    alignas(32) int32_t values[8];
    _mm256_store_si256(reinterpret_cast<ireg*>(values), candidates);
    while (bits != 0) {
        const int32_t l = __builtin_ctz(static_cast<unsigned>(bits));
        p[l].y = static_cast<int16_t>(values[l]);
        bits &= bits - 1;
    }
}

// The rows of a column block lie a frame row apart, each in cache lines of its own; with every
// worker busy the hardware fetches them too late, so each row asks for the one load_ahead rows on.
constexpr int32_t load_ahead = 16;

void load_lumas_avx2(const PIXEL_YC* src, int32_t max_w, int32_t rows, int32_t lanes, float* dst)
{
    if (lanes == 8) {
        // The vertical pass's column blocks: one vector a row.
        int32_t r = 0;
        for (; r + load_ahead < rows; ++r) {
            const PIXEL_YC* const from = src + pixel_index(r, 0, max_w);
            const char* const ahead = reinterpret_cast<const char*>(from + pixel_index(load_ahead, 0, max_w));
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + sizeof(PIXEL_YC) * 8 - 1);
            _mm256_storeu_ps(dst + static_cast<std::ptrdiff_t>(r) * 8, _mm256_cvtepi32_ps(lumas8(from)));
        }
        for (; r < rows; ++r) {
            _mm256_storeu_ps(dst + static_cast<std::ptrdiff_t>(r) * 8,
                             _mm256_cvtepi32_ps(lumas8(src + pixel_index(r, 0, max_w))));
        }
        return;
    }
    for (int32_t r = 0; r < rows; ++r) {
        const PIXEL_YC* const from = src + pixel_index(r, 0, max_w);
        if (r + load_ahead < rows) {
            const char* const ahead = reinterpret_cast<const char*>(from + pixel_index(load_ahead, 0, max_w));
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + sizeof(PIXEL_YC) * lanes - 1);
        }
        float* const to = dst + static_cast<std::ptrdiff_t>(r) * lanes;
        int32_t l = 0;
        for (; l + 8 <= lanes; l += 8) _mm256_storeu_ps(to + l, _mm256_cvtepi32_ps(lumas8(from + l)));
        for (; l < lanes; ++l) to[l] = static_cast<float>(from[l].y);
    }
}

// Eight columns, none of them the last. Rows whose candidates all lie within the change threshold
// of their lumas are found first, without branches; only the others are decided. A row's decisions
// are first taken with every left neighbour as it was, then again with the left neighbours as those
// decisions leave them, until nothing changes. Lane l's decision depends only on lane l - 1's final
// luma (lane 0's on a column already final), so after k rounds lanes 0 .. k - 1 are settled: the
// rounds stop by the ninth, and a round that changes nothing has reached the one result the
// left-to-right order gives.
void write_back_columns_avx2(const column_frames& f, int32_t c0, int32_t lanes, const float* lumas,
                             const float* rebuilt)
{
    if (lanes != 8 || c0 + 8 > f.w - 1 || f.rows > max_column_rows) {
        line_rows_kernels_c.write_back_columns(f, c0, lanes, lumas, rebuilt);
        return;
    }
    const ireg change = _mm256_set1_epi32(f.change_threshold);
    int32_t candidates_rows[max_column_rows];
    int32_t count = 0;
    for (int32_t r = 0; r < f.rows; ++r) {
        const ireg y = _mm256_cvttps_epi32(_mm256_loadu_ps(lumas + r * 8));
        const ireg candidate = vertical_candidates(_mm256_loadu_ps(rebuilt + r * 8));
        candidates_rows[count] = r;
        count += lane_bits(differs_more(y, candidate, change)) != 0 ? 1 : 0;
    }
    const ireg neighbour = _mm256_set1_epi32(f.neighbour_threshold);
    const ireg to_right = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7);
    const ireg to_left = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
    const int32_t left_of_first = c0 == 0 ? 1 : c0 - 1;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t r = candidates_rows[i];
        const std::ptrdiff_t at = pixel_index(r, c0, f.max_w);
        PIXEL_YC* const row = f.edit + at;
        const ireg y = _mm256_cvttps_epi32(_mm256_loadu_ps(lumas + r * 8));
        const ireg candidate = vertical_candidates(_mm256_loadu_ps(rebuilt + r * 8));
        ireg base = differs_more(y, candidate, change);
        base = _mm256_and_si256(base, differs_more(y, lumas8(f.prev, f.prev_lumas, at), change));
        base = _mm256_and_si256(base, differs_more(y, lumas8(f.next, f.next_lumas, at), change));
        if (_mm256_testz_si256(base, base)) continue;
        const ireg right = _mm256_insert_epi32(_mm256_permutevar8x32_epi32(y, to_right), row[8].y, 7);
        const ireg right_differs = differs_more(y, right, neighbour);
        const int32_t first_left = f.edit[at - c0 + left_of_first].y;
        ireg final_y = y;
        ireg decided;
        for (;;) {
            const ireg left = _mm256_insert_epi32(_mm256_permutevar8x32_epi32(final_y, to_left), first_left, 0);
            decided = _mm256_and_si256(base, _mm256_or_si256(right_differs, differs_more(y, left, neighbour)));
            const ireg next_y = _mm256_blendv_epi8(y, candidate, decided);
            const ireg same = _mm256_cmpeq_epi32(next_y, final_y);
            final_y = next_y;
            if (lane_bits(same) == 0xff) break;
        }
        store_lumas(row, candidate, lane_bits(decided));
    }
}

// The row's frames from pixel j on, for the twins to finish a row.
inline row_frames from_pixel(const row_frames& f, int32_t j)
{
    return {f.row + j,
            f.prev + j,
            f.next + j,
            f.above + j,
            f.below + j,
            f.w - j,
            f.neighbour_threshold,
            f.temporal_threshold,
            plane_at(f.prev_lumas, j),
            plane_at(f.next_lumas, j)};
}

// No pixel of the row reads another of the same row, so eight are decided at once.
void write_back_row_avx2(const row_frames& f, const float* line)
{
    const ireg temporal = _mm256_set1_epi32(f.temporal_threshold);
    const ireg neighbour = _mm256_set1_epi32(f.neighbour_threshold);
    int32_t j = 0;
    for (; j + 8 <= f.w; j += 8) {
        const ireg y = lumas8(f.row + j);
        ireg decided = differs_more(y, lumas8(f.prev, f.prev_lumas, j), temporal);
        if (_mm256_testz_si256(decided, decided)) continue;
        decided = _mm256_and_si256(decided, differs_more(y, lumas8(f.next, f.next_lumas, j), temporal));
        if (_mm256_testz_si256(decided, decided)) continue;
        const ireg vertical = _mm256_or_si256(differs_more(y, lumas8(f.above + j), neighbour),
                                              differs_more(y, lumas8(f.below + j), neighbour));
        decided = _mm256_and_si256(decided, vertical);
        const int32_t bits = lane_bits(decided);
        if (bits != 0) store_lumas(f.row + j, truncated_lumas(_mm256_loadu_ps(line + j)), bits);
    }
    if (j < f.w) {
        line_rows_kernels_c.write_back_row(from_pixel(f, j), line + j);
    }
}

// Sixteen lumas of a frame from pixel at on, from its luma plane where there is one.
inline ireg lumas16(const PIXEL_YC* pixels, const int16_t* plane, std::ptrdiff_t at)
{
    if (plane != nullptr) return _mm256_loadu_si256(reinterpret_cast<const ireg*>(plane + at));
    return _mm256_set_m128i(lumas8_16(pixels + at + 8), lumas8_16(pixels + at));
}

// Lanes whose exact difference exceeds t (0 <= t < 65535) are not zero: the difference of two
// 16-bit values as max - min, read unsigned, less t with unsigned saturation.
inline ireg excess16(ireg a, ireg b, ireg t)
{
    const ireg d = _mm256_sub_epi16(_mm256_max_epi16(a, b), _mm256_min_epi16(a, b));
    return _mm256_subs_epu16(d, t);
}

// Sixteen pixels at a time; with pad a multiple of 8, each eight of them lie in one block.
uint64_t load_changing_row_avx2(const row_frames& f, int32_t pad, float* line, uint64_t* changing)
{
    const int32_t t = f.temporal_threshold;
    if (t < 0 || t >= 65535 || pad % 8 != 0) return line_rows_kernels_c.load_changing_row(f, pad, line, changing);
    const ireg threshold = _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(t)));
    const ireg zero = _mm256_setzero_si256();
    for (int32_t k = 0; k < (f.w + 63) / 64; ++k) changing[k] = 0;
    uint64_t blocks = 0;
    int32_t j = 0;
    for (; j + 16 <= f.w; j += 16) {
        const ireg y = lumas16(f.row, nullptr, j);
        _mm256_storeu_ps(line + pad + j, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(y))));
        _mm256_storeu_ps(line + pad + j + 8, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(y, 1))));
        const ireg both = _mm256_min_epu16(excess16(y, lumas16(f.prev, f.prev_lumas, j), threshold),
                                           excess16(y, lumas16(f.next, f.next_lumas, j), threshold));
        // One byte a pixel, in order, then one bit.
        const ireg unchanged = _mm256_cmpeq_epi16(both, zero);
        const __m128i bytes =
            _mm_packs_epi16(_mm256_castsi256_si128(unchanged), _mm256_extracti128_si256(unchanged, 1));
        const uint32_t bits = ~static_cast<uint32_t>(_mm_movemask_epi8(bytes)) & 0xffffu;
        changing[j / 64] |= uint64_t{bits} << (j % 64);
        if ((bits & 0xffu) != 0) blocks |= uint64_t{1} << ((pad + j) / 16);
        if ((bits >> 8) != 0) blocks |= uint64_t{1} << ((pad + j + 8) / 16);
    }
    for (; j < f.w; ++j) {
        const int32_t y = f.row[j].y;
        line[pad + j] = static_cast<float>(y);
        const int32_t p = f.prev_lumas != nullptr ? f.prev_lumas[j] : f.prev[j].y;
        const int32_t n = f.next_lumas != nullptr ? f.next_lumas[j] : f.next[j].y;
        const int32_t dp = y > p ? y - p : p - y;
        const int32_t dn = y > n ? y - n : n - y;
        if (dp > t && dn > t) {
            changing[j / 64] |= uint64_t{1} << (j % 64);
            blocks |= uint64_t{1} << ((pad + j) / 16);
        }
    }
    return blocks;
}

// Only groups of eight with a changing pixel are visited; within them only the changing pixels can
// be decided, by their neighbours above and below.
void write_back_row_changing_avx2(const row_frames& f, const float* line, const uint64_t* changing)
{
    const ireg neighbour = _mm256_set1_epi32(f.neighbour_threshold);
    const ireg lane_bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const int32_t whole_groups = f.w / 8;
    for (int32_t k = 0; k < (f.w + 63) / 64; ++k) {
        for (uint64_t word = changing[k]; word != 0;) {
            const int32_t byte = __builtin_ctzll(word) / 8;
            const uint32_t pixels = static_cast<uint32_t>(word >> (8 * byte)) & 0xffu;
            word &= ~(uint64_t{0xff} << (8 * byte));
            const int32_t g = 8 * k + byte;
            const int32_t j = 8 * g;
            if (g >= whole_groups) {
                const uint64_t rest_changing = pixels;
                line_rows_kernels_c.write_back_row_changing(from_pixel(f, j), line + j, &rest_changing);
                continue;
            }
            const ireg y = lumas8(f.row + j);
            const ireg wanted = _mm256_cmpeq_epi32(
                _mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(pixels)), lane_bit), lane_bit);
            const ireg vertical = _mm256_or_si256(differs_more(y, lumas8(f.above + j), neighbour),
                                                  differs_more(y, lumas8(f.below + j), neighbour));
            const int32_t bits = lane_bits(_mm256_and_si256(wanted, vertical));
            if (bits != 0) store_lumas(f.row + j, truncated_lumas(_mm256_loadu_ps(line + j)), bits);
        }
    }
}

// Sixteen pixels, two column blocks, at a time along the row.
void changing_groups_avx2(const column_frames& f, int32_t r, int32_t lanes, int32_t groups, uint64_t row_bit,
                          uint64_t* blocks)
{
    const int32_t t = f.change_threshold;
    if (lanes != 8 || t < 0 || t >= 65535) {
        line_rows_kernels_c.changing_groups(f, r, lanes, groups, row_bit, blocks);
        return;
    }
    const ireg threshold = _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(t)));
    const ireg zero = _mm256_setzero_si256();
    const std::ptrdiff_t row = pixel_index(r, 0, f.max_w);
    int32_t g = 0;
    for (; g + 2 <= groups; g += 2) {
        const std::ptrdiff_t at = row + 8 * g;
        const ireg y = lumas16(f.edit, nullptr, at);
        // Not zero where both differences exceed the threshold.
        const ireg both = _mm256_min_epu16(excess16(y, lumas16(f.prev, f.prev_lumas, at), threshold),
                                           excess16(y, lumas16(f.next, f.next_lumas, at), threshold));
        const uint32_t unchanged = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(both, zero)));
        if ((unchanged & 0xffffu) != 0xffffu) blocks[g] |= row_bit;
        if ((unchanged >> 16) != 0xffffu) blocks[g + 1] |= row_bit;
    }
    if (g < groups) {  // the last block alone, eight pixels, by the twin from its first column
        column_frames last = frames_from(f, 8 * g);
        last.w = f.w - 8 * g;
        line_rows_kernels_c.changing_groups(last, r, lanes, 1, row_bit, blocks + g);
    }
}

}  // namespace

void line_rows_kernels_init_avx2(line_rows_kernels& k)
{
    k.name = "avx2";
    k.load_lumas = load_lumas_avx2;
    k.write_back_columns = write_back_columns_avx2;
    k.write_back_row = write_back_row_avx2;
    k.load_changing_row = load_changing_row_avx2;
    k.write_back_row_changing = write_back_row_changing_avx2;
    k.changing_groups = changing_groups_avx2;
}

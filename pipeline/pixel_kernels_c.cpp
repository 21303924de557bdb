// The pixel stages' scalar kernels, and the choice of the variant that runs here.
#include <cstdlib>

#include "passes/fast/d4_lanes.h"
#include "pipeline/pixel_kernels.h"

namespace {

void luma_change_bits_c(const PIXEL_YC* a, const PIXEL_YC* b, int32_t count, int32_t threshold, uint64_t* bits,
                        uint64_t* moved)
{
    for (int32_t k = 0; k < (count + 63) / 64; ++k) {
        uint64_t word = 0, moved_word = 0;
        const int32_t end = count - 64 * k < 64 ? count - 64 * k : 64;
        for (int32_t j = 0; j < end; ++j) {
            const int32_t d = int32_t{a[64 * k + j].y} - int32_t{b[64 * k + j].y};
            word |= static_cast<uint64_t>(std::abs(d) > threshold) << j;
            moved_word |= static_cast<uint64_t>(d != 0) << j;
        }
        bits[k] = word;
        if (moved != nullptr) moved[k] = moved_word;
    }
}

void split_row_c(const PIXEL_YC* src, int32_t count, int16_t* y, int16_t* cb, int16_t* cr)
{
    for (int32_t j = 0; j < count; ++j) {
        y[j] = src[j].y;
        cb[j] = src[j].cb;
        cr[j] = src[j].cr;
    }
}

// Rows -2 .. +2 and columns -1 .. +1 of one frame around a pixel, as the classifier reads them
// with a row stride of 3. Rows the caller did not hand in are zero; the classifier never reads them.
struct patch {
    PIXEL_YC px[5][3];
    const PIXEL_YC* centre() const { return &px[2][1]; }
};

patch patch_of(const repair_rows& rows, int32_t f, int32_t j)
{
    patch p{};
    for (int32_t r = 0; r < 5; ++r) {
        const int16_t* const* plane = rows.plane[f][r];
        if (plane[0] == nullptr) continue;
        for (int32_t c = 0; c < 3; ++c) p.px[r][c] = {plane[0][j - 1 + c], plane[1][j - 1 + c], plane[2][j - 1 + c]};
    }
    return p;
}

}  // namespace

void repair_group_c(const classifier_thresholds& t, const repair_rows& rows, int32_t j0, uint32_t candidates,
                    bool shifted_tries, repair_group_result& result)
{
    result.first = result.shifted = 0;
    for (int32_t k = 0; k < 8; ++k) {
        if ((candidates >> k & 1u) == 0) continue;
        const int32_t j = j0 + k;
        const patch f1 = patch_of(rows, 1, j), f2 = patch_of(rows, 2, j), f3 = patch_of(rows, 3, j);
        PIXEL_YC out{};
        if (classify_dot_pixel_fast(t, 3, f1.centre(), f2.centre(), f3.centre(), &out, 0) != 0) {
            result.first |= 1u << k;
        } else if (shifted_tries) {
            const patch f0 = patch_of(rows, 0, j), f4 = patch_of(rows, 4, j);
            if (classify_dot_pixel_fast(t, 3, f0.centre(), f1.centre(), f2.centre(), &out, 1) != 0 ||
                classify_dot_pixel_fast(t, 3, f2.centre(), f3.centre(), f4.centre(), &out, -1) != 0) {
                result.shifted |= 1u << k;
            }
        }
        result.y[k] = out.y;
        result.cb[k] = out.cb;
        result.cr[k] = out.cr;
    }
}

const pixel_kernels pixel_kernels_c{"c", luma_change_bits_c, split_row_c, nullptr};

#if !defined(QUILLFEN_PIXEL_X86)
const pixel_kernels* pixel_kernels_avx2() { return nullptr; }
#endif

const pixel_kernels& pixel_kernels_best()
{
    if (cpu_runs_avx2() && pixel_kernels_avx2() != nullptr) return *pixel_kernels_avx2();
    return pixel_kernels_c;
}

// The portable twins of the single-line transforms and the line suppressor: the table operations'
// scalar twins, and block forms that compute the whole line into a line of their own and keep the
// blocks asked for, which gives the whole operation's bits in every output taken.
#include <cassert>
#include <cstring>

#include "passes/fast/d4_line.h"

namespace {

// The longest line a block form takes: 64 blocks of 16 samples.
constexpr int32_t max_line = 1024;

// Copies outputs [from, to) of every block in `blocks`, `size` outputs a block, from src to dst.
void keep_blocks(const float* src, float* dst, uint64_t blocks, int32_t size, int32_t count)
{
    for (int32_t b = 0; b < 64 && b * size < count; ++b) {
        if ((blocks >> b & 1u) == 0) continue;
        const int32_t from = b * size;
        const int32_t to = from + size < count ? from + size : count;
        std::memcpy(dst + from, src + from, sizeof(float) * static_cast<size_t>(to - from));
    }
}

void forward_blocks_c(const float* src, int32_t n, float* dst, uint64_t blocks)
{
    assert(n <= max_line);
    alignas(32) float whole[max_line];
    d4_forward_c(src, n, whole);
    keep_blocks(whole, dst, blocks, 8, n / 2);                  // approximations
    keep_blocks(whole + n / 2, dst + n / 2, blocks, 8, n / 2);  // details
}

void approx_forward_blocks_c(const float* src, int32_t n, float* dst, uint64_t blocks)
{
    assert(n <= max_line);
    alignas(32) float whole[max_line];
    d4_approx_forward_c(src, n, whole);
    keep_blocks(whole, dst, blocks, 8, n / 2);
}

void inverse_blocks_c(const float* src, int32_t m, float* dst, uint64_t blocks)
{
    assert(2 * m <= max_line);
    alignas(32) float whole[max_line];
    d4_inverse_c(src, m, whole);
    keep_blocks(whole, dst, blocks, 16, 2 * m);
}

void approx_inverse_blocks_c(const float* src, int32_t m, float* dst, uint64_t blocks)
{
    assert(2 * m <= max_line);
    alignas(32) float whole[max_line];
    d4_approx_inverse_c(src, m, whole);
    keep_blocks(whole, dst, blocks, 16, 2 * m);
    // The two double-precision ends are one computation: taking either end's block writes both.
    const int32_t last = (2 * m - 1) / 16;
    if ((blocks & 1u) != 0 || (last < 64 && (blocks >> last & 1u) != 0)) {
        std::memcpy(dst, whole, sizeof(float) * 4);
        std::memcpy(dst + 2 * m - 4, whole + 2 * m - 4, sizeof(float) * 4);
    }
}

// The whole suppressor on a copy of the run, its results kept at the positions asked for, in the
// line and in line_a.
void dot_pattern_blocks_c(const suppress_work& work, int32_t n, float* line, float lim_far, float lim_mid,
                          float lim_near, uint64_t blocks)
{
    assert(n <= max_line);
    alignas(32) float copy[2 * max_line];
    alignas(32) float scratch[max_line];
    std::memcpy(copy + n, line + n, sizeof(float) * static_cast<size_t>(n));
    const suppress_work own{scratch, work.lim_far_vec, work.lim_mid_vec, work.lim_near_vec};
    suppress_dot_pattern_c(own, n, copy, lim_far, lim_mid, lim_near);
    keep_blocks(copy + n, line + n, blocks, 8, n);
    keep_blocks(scratch, work.line_a, blocks, 8, n);
}

}  // namespace

const d4_line_kernels d4_line_kernels_c = {
    .name = "c",
    .forward = d4_forward_c,
    .inverse = d4_inverse_c,
    .approx_forward = d4_approx_forward_c,
    .approx_inverse = d4_approx_inverse_c,
    .forward_blocks = forward_blocks_c,
    .inverse_blocks = inverse_blocks_c,
    .approx_forward_blocks = approx_forward_blocks_c,
    .approx_inverse_blocks = approx_inverse_blocks_c,
    .dot_pattern = suppress_dot_pattern_c,
    .dot_pattern_blocks = dot_pattern_blocks_c,
    .by_blocks = false,
};

// The single-line transforms of the sse2 set: column 0 of wavelet_ops, the SSE operations.
#include "passes/fast/d4_line.h"
#include "wavelet/d4_x86.h"

const d4_line_kernels d4_line_kernels_sse2 = {
    .name = "sse2",
    .forward = d4_forward_sse,
    .inverse = d4_inverse_sse,
    .approx_forward = d4_approx_forward_sse,
    .approx_inverse = d4_approx_inverse_sse,
    .forward_blocks = nullptr,
    .inverse_blocks = nullptr,
    .approx_forward_blocks = nullptr,
    .approx_inverse_blocks = nullptr,
};

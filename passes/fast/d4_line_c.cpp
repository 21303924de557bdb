// The portable twins of the single-line transforms: the table operations' scalar twins.
#include "passes/fast/d4_line.h"

const d4_line_kernels d4_line_kernels_c = {
    .name = "c",
    .forward = d4_forward_c,
    .inverse = d4_inverse_c,
    .approx_forward = d4_approx_forward_c,
    .approx_inverse = d4_approx_inverse_c,
    .forward_blocks = nullptr,
    .inverse_blocks = nullptr,
    .approx_forward_blocks = nullptr,
    .approx_inverse_blocks = nullptr,
};

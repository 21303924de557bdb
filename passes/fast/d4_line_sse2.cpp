// The single-line transforms and the line suppressor of the sse2 set: column 0 of wavelet_ops, the
// SSE operations. The block forms stay the portable ones.
#include "passes/fast/d4_line.h"
#include "wavelet/d4_x86.h"

void d4_line_kernels_init_sse2(d4_line_kernels& k)
{
    k.name = "sse2";
    k.forward = d4_forward_sse;
    k.inverse = d4_inverse_sse;
    k.approx_forward = d4_approx_forward_sse;
    k.approx_inverse = d4_approx_inverse_sse;
    k.dot_pattern = suppress_dot_pattern;
}

// D4 line operations for the fast path's single lines (the rows of the temporal detail pass and the
// horizontal dot reduction): the table's column-0 operations, or variants that compute more outputs
// at once and give exactly column 0's bits, output by output (the same products, summation orders
// and roundings, the double-precision ends included). Arguments, lengths, alignment and what each
// leaves untouched are those of the table operations (wavelet/wavelet.h), so any of them can stand
// in for the column-0 entry.
#pragma once

#include "wavelet/wavelet.h"

// The same operations for the outputs of some blocks only: bit b of `blocks` stands for outputs
// 8b .. 8b + 7 of the forward operations, output pairs 8b .. 8b + 7 of d4_inverse (samples
// 16b .. 16b + 15), samples 16b .. 16b + 15 of d4_approx_inverse and positions 8b .. 8b + 7 of the
// run suppress_dot_pattern examines (rewritten there and in line_a). The other outputs are not
// written, save that d4_approx_inverse's two double-precision ends come together. An output taken
// has the bits of the whole operation wherever the inputs it reads are as the whole operation
// would read them; the others may be anything (the suppressor's tests read four positions either
// side of those taken). Lengths are multiples of 16 samples (8 coefficient pairs).
using d4_line_blocks_fn = void(const float* src, int32_t n, float* dst, uint64_t blocks);
using suppress_blocks_fn = void(const suppress_work& work, int32_t n, float* line, float lim_far, float lim_mid,
                                float lim_near, uint64_t blocks);

// The single-line D4 transforms and the line suppressor of one vector set.
struct d4_line_kernels {
    const char* name;
    d4_transform_fn* forward;
    d4_transform_fn* inverse;
    d4_transform_fn* approx_forward;
    d4_transform_fn* approx_inverse;
    d4_line_blocks_fn* forward_blocks;
    d4_line_blocks_fn* inverse_blocks;
    d4_line_blocks_fn* approx_forward_blocks;
    d4_line_blocks_fn* approx_inverse_blocks;
    suppress_fn* dot_pattern;  // line_a and the limit vectors included
    suppress_blocks_fn* dot_pattern_blocks;
    // Whether the passes gain by computing only the blocks a row needs: true where the block forms
    // are the set's own; the portable ones compute the whole line and keep the blocks of it.
    bool by_blocks;
};

// The portable twins (d4_line_c.cpp), the table every set starts from; the override blocks of the
// sse2 set (column 0 of wavelet_ops, the SSE operations) and of the avx2 set (eight outputs at
// once), in d4_line_<set>.cpp, x86 builds only. d4_line_kernels_init is in fast_kernels.h.
extern const d4_line_kernels d4_line_kernels_c;
void d4_line_kernels_init_sse2(d4_line_kernels& k);
void d4_line_kernels_init_avx2(d4_line_kernels& k);

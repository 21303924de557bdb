// The SSE2 set of the 9 to 16-bit row kernels: the portable twins, as SSE2 has none of its own
// here (frames/word_rows.h).
#include "frames/word_rows.h"

const word_rows_kernels word_rows_kernels_sse2 = {
    .pair_row_to_host = word_pair_row_to_host_c,
    .full_row_to_host = word_full_row_to_host_c,
    .lumas_to_host = word_lumas_to_host_c,
    .luma_row_from_host = word_luma_row_from_host_c,
    .pair_blocks_from_host = word_pair_blocks_from_host_c,
};

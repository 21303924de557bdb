// The kernel table and its typed lookups.
#include <cassert>

#include "wavelet/wavelet.h"

#if defined(QUILLFEN_X86_KERNELS)
#include "wavelet/d4_x86.h"

// Rows must follow the order of wavelet_op, SSE form before SSE3 form, because table_entry
// computes the index: op_d4_approx_forward at level 2 gives 2 * 2 + 1 = 5. Each initializer must
// set the union member that the typed lookup for its op reads.
const wavelet_entry wavelet_ops[wavelet_ops_size] = {
    {.transform = d4_forward_sse},
    {.transform = d4_forward_sse3},
    {.transform = d4_inverse_sse},
    {.transform = d4_inverse_sse3},
    {.transform = d4_approx_forward_sse},
    {.transform = d4_approx_forward_sse3},
    {.transform = d4_approx_inverse_sse},
    {.transform = d4_approx_inverse_sse3},
    {.copy = copy_line},
    {.copy = copy_line},
    {.suppress = suppress_dot_pattern},
    {.suppress = suppress_dot_pattern},
};
#else
// Without SSE both columns hold the portable twins, which give column 0's bits.
const wavelet_entry wavelet_ops[wavelet_ops_size] = {
    {.transform = d4_forward_c},
    {.transform = d4_forward_c},
    {.transform = d4_inverse_c},
    {.transform = d4_inverse_c},
    {.transform = d4_approx_forward_c},
    {.transform = d4_approx_forward_c},
    {.transform = d4_approx_inverse_c},
    {.transform = d4_approx_inverse_c},
    {.copy = copy_line},
    {.copy = copy_line},
    {.suppress = suppress_dot_pattern},
    {.suppress = suppress_dot_pattern},
};

// In this build the table's copy and suppress entries reach the scalar twins through these two
// forwarders.
void copy_line(float* dst, const float* src, int32_t n) { copy_line_c(dst, src, n); }

void suppress_dot_pattern(const suppress_work& work, int32_t n, float* line, float lim_far, float lim_mid,
                          float lim_near)
{
    suppress_dot_pattern_c(work, n, line, lim_far, lim_mid, lim_near);
}
#endif

static_assert(sizeof(wavelet_ops) / sizeof(wavelet_ops[0]) == wavelet_ops_size);

bool wavelet_table_needs_sse()
{
#if defined(QUILLFEN_X86_KERNELS)
    return true;
#else
    return false;
#endif
}

int32_t wavelet_column_for_level(int32_t level) { return level == 2 ? column_sse3 : column_sse; }

namespace {

// An op outside the enum's range stops at the assert; with NDEBUG it falls back to row 0, so the
// index stays within 0 to 11.
const wavelet_entry& table_entry(wavelet_op op, int32_t level)
{
    const bool known_op = op >= 0 && op < op_count;
    assert(known_op);
    const int32_t row = known_op ? static_cast<int32_t>(op) : 0;
    return wavelet_ops[row * column_count + wavelet_column_for_level(level)];
}

}  // namespace

d4_transform_fn* wavelet_transform(wavelet_op op, int32_t level)
{
    assert(op >= op_d4_forward && op <= op_d4_approx_inverse);
    // With asserts compiled out, a copy or suppress op turns into op_d4_forward, since its entry
    // holds a function pointer of another type that must not be read as a transform.
    if (op < op_d4_forward || op > op_d4_approx_inverse) op = op_d4_forward;
    return table_entry(op, level).transform;
}

// The op is fixed, so the member read matches the one set at either column.
copy_line_fn* wavelet_copy_line(int32_t level) { return table_entry(op_copy_line, level).copy; }

suppress_fn* wavelet_suppress(int32_t level) { return table_entry(op_suppress_dot_pattern, level).suppress; }

// The choosers of the fast path's kernel tables.
#include "passes/fast/fast_kernels.h"

namespace {

// The table of a set, or of the next lower set that has one of its own.
template <typename Table>
const Table& by_set(cpu_set set, const Table& c, const Table* sse2, const Table* avx2)
{
    if (set >= cpu_set_avx2 && avx2 != nullptr) return *avx2;
    if (set >= cpu_set_sse2 && sse2 != nullptr) return *sse2;
    return c;
}

}  // namespace

// Builds for other processors hold the portable tables alone.
#if defined(QUILLFEN_LANES_X86)
#define QF_SSE2(table) &table##_sse2
#define QF_AVX2(table) &table##_avx2
#else
#define QF_SSE2(table) nullptr
#define QF_AVX2(table) nullptr
#endif

const d4_lanes_kernels& d4_lanes_kernels_for(cpu_set set)
{
    return by_set(set, d4_lanes_kernels_c, QF_SSE2(d4_lanes_kernels), QF_AVX2(d4_lanes_kernels));
}

const d4_line_kernels& d4_line_kernels_for(cpu_set set)
{
    return by_set(set, d4_line_kernels_c, QF_SSE2(d4_line_kernels), QF_AVX2(d4_line_kernels));
}

const temporal_row_kernels& temporal_row_kernels_for(cpu_set set)
{
    return by_set(set, temporal_row_kernels_c, QF_SSE2(temporal_row_kernels), QF_AVX2(temporal_row_kernels));
}

const column_stream_kernels& column_stream_kernels_for(cpu_set set)
{
    return by_set(set, column_stream_kernels_c, QF_SSE2(column_stream_kernels), QF_AVX2(column_stream_kernels));
}

const suppress_kernels& suppress_kernels_for(cpu_set set)
{
    return by_set(set, suppress_kernels_c, QF_SSE2(suppress_kernels), QF_AVX2(suppress_kernels));
}

const line_rows_kernels& line_rows_kernels_for(cpu_set set)
{
    return by_set<line_rows_kernels>(set, line_rows_kernels_c, nullptr, QF_AVX2(line_rows_kernels));
}

fast_kernels fast_kernels_for(cpu_set set)
{
    return {&d4_lanes_kernels_for(set),      &d4_line_kernels_for(set),  &temporal_row_kernels_for(set),
            &column_stream_kernels_for(set), &suppress_kernels_for(set), &line_rows_kernels_for(set)};
}

fast_kernels fast_kernels_c8()
{
    return {&d4_lanes_kernels_c8,      &d4_line_kernels_c,   &temporal_row_kernels_c,
            &column_stream_kernels_c8, &suppress_kernels_c8, &line_rows_kernels_c};
}

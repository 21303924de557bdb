// Small helpers the three passes share: frame access, line geometry and the float-to-luma conversion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_records.h"
#include "wavelet/wavelet.h"

// Plane rows are 1024 floats (4096 bytes) apart.
inline constexpr int32_t plane_row_floats = 1024;

inline float* plane_row(float* plane, int32_t row)
{
    return plane + static_cast<std::ptrdiff_t>(row) * plane_row_floats;
}

// The dot reductions' lines: a column line of 512 samples (256 coefficient pairs) and a row line of
// 1024 samples (512 pairs) holding the row between eight copies of each end pixel.
inline constexpr int32_t column_line = 512;
inline constexpr int32_t column_details = 256;
inline constexpr int32_t row_line = 1024;
inline constexpr int32_t row_half = 512;
inline constexpr int32_t row_pad = 8;

// Loads a row of w lumas into a row line: eight copies of pixel 0, the row, eight copies of pixel
// w - 1. Entries from 16 + w on are not written: they keep the previous row's rebuilt line (or, for
// the first row, what the earlier passes of the frame left), and the wrap-around of the transforms
// carries them into the first and last pixels.
inline void load_row(float* line, const PIXEL_YC* row, int32_t w)
{
    const float first = static_cast<float>(row[0].y);
    const float last = static_cast<float>(row[w - 1].y);
    for (int32_t e = 0; e < row_pad; ++e) {
        line[e] = first;
    }
    for (int32_t j = 0; j < w; ++j) {
        line[row_pad + j] = static_cast<float>(row[j].y);
    }
    for (int32_t e = row_pad + w; e < 2 * row_pad + w; ++e) {
        line[e] = last;
    }
}

// Truncates toward zero and keeps the low 16 bits of the integer, read as signed, without clamping.
// The 32-bit x86 conversion turns a value outside the 32-bit range (and NaN) into 0x80000000, whose
// low 16 bits are 0; this does the same in defined C++, so no input is undefined behaviour.
inline int16_t truncate_to_luma(double value)
{
    int32_t whole = INT32_MIN;
    if (value > -2147483649.0 && value < 2147483648.0) {
        whole = static_cast<int32_t>(value);
    }
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(whole)));
}

// The vertical pass's candidate luma from a rebuilt sample: + 0.5 added exactly, in double precision
// (in single precision 0.49999997 would round up to 1), then truncated toward zero.
inline int16_t vertical_candidate(float rebuilt) { return truncate_to_luma(static_cast<double>(rebuilt) + 0.5); }

// The four transforms of one wavelet_ops column, looked up once per pass.
struct d4_kernels {
    d4_transform_fn* forward;
    d4_transform_fn* inverse;
    d4_transform_fn* approx_forward;
    d4_transform_fn* approx_inverse;
};

inline d4_kernels d4_kernels_for_level(int32_t level)
{
    return {wavelet_transform(op_d4_forward, level), wavelet_transform(op_d4_inverse, level),
            wavelet_transform(op_d4_approx_forward, level), wavelet_transform(op_d4_approx_inverse, level)};
}

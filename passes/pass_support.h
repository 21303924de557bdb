// Small helpers the three passes share: frame access and the float-to-luma conversion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_records.h"
#include "wavelet/wavelet.h"

// Plane rows are 1024 floats (4096 bytes) apart.
inline constexpr int32_t plane_row_floats = 1024;

inline float* plane_row(float* plane, int32_t row) { return plane + static_cast<std::ptrdiff_t>(row) * plane_row_floats; }

inline std::ptrdiff_t pixel_index(int32_t row, int32_t column, int32_t max_w)
{
    return static_cast<std::ptrdiff_t>(row) * max_w + column;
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

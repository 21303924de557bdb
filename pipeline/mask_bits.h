// Rows of mask bits, as the fast pixel stages keep them: bit j % 64 of word j / 64 is column j.
#pragma once

#include <cstdint>

// Bit j of a mask word holds column j of its row; these give each bit the value of the column to
// its left or to its right. Beyond the row's ends they read 0.
inline uint64_t from_left(const uint64_t* row, int32_t k) { return (row[k] << 1) | (k > 0 ? row[k - 1] >> 63 : 0); }
inline uint64_t from_right(const uint64_t* row, int32_t k, int32_t words)
{
    return (row[k] >> 1) | (k + 1 < words ? row[k + 1] << 63 : 0);
}

// The inner columns 1 .. w-2 within word k.
inline uint64_t inner_columns(int32_t k, int32_t w)
{
    const int32_t lo = k * 64 > 1 ? k * 64 : 1;
    const int32_t hi = k * 64 + 63 < w - 2 ? k * 64 + 63 : w - 2;
    if (lo > hi) return 0;
    const uint64_t upto_hi = hi - k * 64 == 63 ? ~uint64_t{0} : (uint64_t{1} << (hi - k * 64 + 1)) - 1;
    return upto_hi & ~((uint64_t{1} << (lo - k * 64)) - 1);
}

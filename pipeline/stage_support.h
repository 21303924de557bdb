// Small comparisons and sums shared by the pixel stages; frames and per-frame buffers are indexed
// with pixel_index (host/host_records.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/host_records.h"

// A threshold formed from a track value the way the host's 16-bit arithmetic forms it: the low
// 16 bits of the product, read as signed.
inline int32_t threshold16(int32_t track, int32_t factor) { return static_cast<int16_t>(track * factor); }

// The chroma value the "show check" picture paints repaired pixels with.
inline constexpr int16_t check_full_chroma = 2047;

inline bool within(int32_t a, int32_t b, int32_t t) { return std::abs(a - b) < t; }
inline bool beyond(int32_t a, int32_t b, int32_t t) { return std::abs(a - b) > t; }

inline bool within_all(const PIXEL_YC& a, const PIXEL_YC& b, int32_t t)
{
    return within(a.y, b.y, t) && within(a.cb, b.cb, t) && within(a.cr, b.cr, t);
}

// Two-frame average per component, truncated toward zero.
inline PIXEL_YC pair_average(const PIXEL_YC& a, const PIXEL_YC& b)
{
    return PIXEL_YC{static_cast<int16_t>((int32_t{a.y} + int32_t{b.y}) / 2),
                    static_cast<int16_t>((int32_t{a.cb} + int32_t{b.cb}) / 2),
                    static_cast<int16_t>((int32_t{a.cr} + int32_t{b.cr}) / 2)};
}

struct area_sums {
    int32_t y, cb, cr;
};

// Average over rows -2, 0, +2 and columns -1, 0, +1 around p, per component, divided by 9 toward
// zero; rows -1 and +1 take no part. The sums are exact in 32 bits, so their order is free.
inline area_sums area_average(const PIXEL_YC* p, int32_t max_w)
{
    area_sums s{0, 0, 0};
    for (int32_t r = -2; r <= 2; r += 2) {
        for (int32_t c = -1; c <= 1; ++c) {
            const PIXEL_YC& q = p[pixel_index(r, c, max_w)];
            s.y = s.y + q.y;
            s.cb = s.cb + q.cb;
            s.cr = s.cr + q.cr;
        }
    }
    return area_sums{s.y / 9, s.cb / 9, s.cr / 9};
}

// Sum of the eight values around (i, j) in rows i - row_step, i and i + row_step, columns j - 1 to
// j + 1 (the centre excluded), in 32 bits. row_step 1 gives the eight-neighbour count.
inline int32_t ring_sum(const int16_t* a, int32_t i, int32_t j, int32_t max_w, int32_t row_step)
{
    const int16_t* above = a + pixel_index(i - row_step, j, max_w);
    const int16_t* row = a + pixel_index(i, j, max_w);
    const int16_t* below = a + pixel_index(i + row_step, j, max_w);
    int32_t n = above[-1];
    n = n + above[0];
    n = n + above[1];
    n = n + row[-1];
    n = n + row[1];
    n = n + below[-1];
    n = n + below[0];
    n = n + below[1];
    return n;
}

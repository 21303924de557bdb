// The filter's pixel, which every host converts its frames to and from: three signed 16-bit
// values y, cb, cr (the editor's own layout, so its frames need no conversion), and the one way to
// index a frame of them.
#pragma once

#include <cstddef>
#include <cstdint>

struct PIXEL_YC {
    int16_t y;
    int16_t cb;
    int16_t cr;

    friend bool operator==(const PIXEL_YC&, const PIXEL_YC&) = default;
};

// Frames are arrays of PIXEL_YC with the host's row stride max_w: pixel (row, column) is this
// element, in every frame and per-frame buffer alike.
inline std::ptrdiff_t pixel_index(int32_t row, int32_t column, int32_t max_w)
{
    return static_cast<std::ptrdiff_t>(row) * max_w + column;
}

static_assert(sizeof(PIXEL_YC) == 6);
static_assert(offsetof(PIXEL_YC, cb) == 2 && offsetof(PIXEL_YC, cr) == 4);

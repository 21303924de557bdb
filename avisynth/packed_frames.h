// YUY2, the packed 8-bit 4:2:2 of capture codecs (Y0 U Y1 V for each two pixels), as the three
// planes of 4:2:2 that the frame conversions take, and back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frames/frame_conversion.h"
#include "frames/frame_memory.h"

// The three planes of one frame, in memory of their own (rows of the plane's width).
struct packed_planes {
    frame_array<uint8_t> memory;
    frame_planes planes;
};

// Gives p planes for a frame of f (4:2:2, 8 bits, even width). Throws std::bad_alloc.
void make_packed_planes(const sample_format& f, packed_planes& p);
// The packed rows of src (pitch bytes apart) into p's planes, which it makes first.
void unpack_yuy2(const uint8_t* src, ptrdiff_t pitch, const sample_format& f, packed_planes& p);
// p's planes into the packed rows of dst.
void pack_yuy2(const packed_planes& p, const sample_format& f, uint8_t* dst, ptrdiff_t pitch);

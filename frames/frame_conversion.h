// What every host shares around the filter: video frames of planar samples, at every depth from
// 8 to 16 bits and in every common chroma layout, to the filter's PIXEL_YC pixels and back. The
// formulas of one sample are in frames/sample_formulas.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cpu/cpu.h"
#include "host/pixel.h"

struct byte_rows_kernels;
struct word_rows_kernels;

// Chroma planes: none; half width and half height; half width; full; quarter width.
enum class chroma_layout { mono, c420, c422, c444, c411 };

struct sample_format {
    int w = 0;
    int h = 0;
    chroma_layout chroma = chroma_layout::c420;
    int bits = 8;  // 8 to 16
};

// Chroma plane size: 0 for mono; odd sizes round up (a partial block has a sample of its own).
int chroma_plane_w(const sample_format& f);
int chroma_plane_h(const sample_format& f);
// Log2 of a chroma block's width and height in pixels.
int chroma_shift_x(chroma_layout c);
int chroma_shift_y(chroma_layout c);
// Bytes a sample: one at 8 bits, two (little-endian) from 9 bits on.
inline int sample_bytes(const sample_format& f) { return f.bits > 8 ? 2 : 1; }

// A plane of samples: row r starts at data + r * stride (bytes).
struct plane_view {
    uint8_t* data = nullptr;
    ptrdiff_t stride = 0;
};
// y, cb, cr; mono uses plane[0] alone.
struct frame_planes {
    plane_view plane[3];
};

// The row kernels a host's conversions run: the 8-bit and the 9 to 16-bit tables of one vector
// set, taken once when the host starts (the command's runner, a clip's converted frames, a filter
// instance) from the set it was started with, so that no conversion asks the processor.
struct conversion_context {
    const byte_rows_kernels* bytes = nullptr;
    const word_rows_kernels* words = nullptr;
};

// The context of set's tables (a set the machine cannot run is taken down to the best it can).
conversion_context conversion_context_for(cpu_set set);

// Samples to the filter's pixels: rows 0 .. h-1, columns 0 .. w-1 of dst, row stride max_w; the
// columns from w on are left as they are. Subsampled chroma is replicated over its block, mono
// gets chroma 0. Samples above the depth's largest value count as the largest. Where lumas is not
// null it gets the lumas as a plane of their own (same stride), each row as the row is converted.
void frame_planes_to_host(const conversion_context& cx, const sample_format& f, const frame_planes& in, PIXEL_YC* dst,
                          int max_w, int16_t* lumas);

// The filter's result back to samples. A sample is converted only where a pixel it covers differs
// between result and input_pixels (in that sample's own component); every other sample is copied
// from in, the frame input_pixels were made from by frame_planes_to_host. A subsampled chroma
// sample that is converted is the rounded mean of the converted values of its block's pixels
// inside the frame. At 8 bits every sample is converted, which gives the same: each 8-bit value
// comes back from its pixel value exactly (in and input_pixels are then not read). out may be in.
void frame_planes_from_host(const conversion_context& cx, const sample_format& f, const PIXEL_YC* result,
                            const PIXEL_YC* input_pixels, int max_w, const frame_planes& in, const frame_planes& out);

// The same a band at a time, for a host that converts rows as the filter finishes them: the
// frame's samples fall into block rows, pairs of pixel rows where the chroma is halved vertically
// (the last of an odd height holds one) and single rows otherwise. frame_planes_from_host converts
// block rows 0 .. frame_block_rows(f) - 1; frame_planes_rows_from_host converts from .. to - 1
// only, which read pixel rows up to frame_rows_read(f, to) - 1.
int frame_block_rows(const sample_format& f);
int frame_rows_read(const sample_format& f, int blocks);
void frame_planes_rows_from_host(const conversion_context& cx, const sample_format& f, const PIXEL_YC* result,
                                 const PIXEL_YC* input_pixels, int max_w, const frame_planes& in,
                                 const frame_planes& out, int from, int to);

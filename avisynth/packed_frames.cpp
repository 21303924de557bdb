/*
 * Converts between packed YUY2 rows and three separate 4:2:2 planes by moving bytes, with no
 * change to any sample. Unpacking makes its planes first; packing reads planes already made and
 * filled for the same format.
 */
#include "avisynth/packed_frames.h"

void make_packed_planes(const sample_format& f, packed_planes& p)
{
    const size_t luma = static_cast<size_t>(f.w) * f.h;
    const size_t chroma = static_cast<size_t>(chroma_plane_w(f)) * chroma_plane_h(f);
    // One block holds luma, then both chroma planes, without row padding: 720 x 480 takes 345600 +
    // 2 * 172800 = 691200 bytes. The plane pointers lead into this block, so they are valid only
    // while it lives.
    p.memory = allocate_frame_array<uint8_t>(luma + 2 * chroma);
    p.planes.plane[0] = plane_view{p.memory.get(), f.w};
    p.planes.plane[1] = plane_view{p.memory.get() + luma, chroma_plane_w(f)};
    p.planes.plane[2] = plane_view{p.memory.get() + luma + chroma, chroma_plane_w(f)};
}

void unpack_yuy2(const uint8_t* src, ptrdiff_t pitch, const sample_format& f, packed_planes& p)
{
    make_packed_planes(f, p);
    // Each pair of pixels fills four bytes, so 720 pixels make 360 pairs.
    const int pairs = f.w / 2;
    for (int r = 0; r < f.h; ++r) {
        const uint8_t* s = src + r * pitch;
        uint8_t* y = p.planes.plane[0].data + r * p.planes.plane[0].stride;
        uint8_t* u = p.planes.plane[1].data + r * p.planes.plane[1].stride;
        uint8_t* v = p.planes.plane[2].data + r * p.planes.plane[2].stride;
        for (int i = 0; i < pairs; ++i) {
            y[2 * i] = s[4 * i];
            u[i] = s[4 * i + 1];
            y[2 * i + 1] = s[4 * i + 2];
            v[i] = s[4 * i + 3];
        }
    }
}

void pack_yuy2(const packed_planes& p, const sample_format& f, uint8_t* dst, ptrdiff_t pitch)
{
    const int pairs = f.w / 2;
    for (int r = 0; r < f.h; ++r) {
        uint8_t* d = dst + r * pitch;
        const uint8_t* y = p.planes.plane[0].data + r * p.planes.plane[0].stride;
        const uint8_t* u = p.planes.plane[1].data + r * p.planes.plane[1].stride;
        const uint8_t* v = p.planes.plane[2].data + r * p.planes.plane[2].stride;
        for (int i = 0; i < pairs; ++i) {
            // Bytes of the row past the last pair, up to pitch, stay unwritten.
            d[4 * i] = y[2 * i];
            d[4 * i + 1] = u[i];
            d[4 * i + 2] = y[2 * i + 1];
            d[4 * i + 3] = v[i];
        }
    }
}

// Planar samples of 8 to 16 bits in every chroma layout to the filter's pixels and back.
#include "frames/frame_conversion.h"

#include <algorithm>

#include "frames/byte_rows.h"
#include "frames/sample_formulas.h"
#include "frames/sample_tables.h"
#include "frames/word_rows.h"

int chroma_shift_x(chroma_layout c)
{
    switch (c) {
        case chroma_layout::c420:
        case chroma_layout::c422: return 1;
        case chroma_layout::c411: return 2;
        default: return 0;
    }
}

int chroma_shift_y(chroma_layout c) { return c == chroma_layout::c420 ? 1 : 0; }

int chroma_plane_w(const sample_format& f)
{
    if (f.chroma == chroma_layout::mono) return 0;
    const int sx = chroma_shift_x(f.chroma);
    return (f.w + (1 << sx) - 1) >> sx;
}

int chroma_plane_h(const sample_format& f)
{
    if (f.chroma == chroma_layout::mono) return 0;
    const int sy = chroma_shift_y(f.chroma);
    return (f.h + (1 << sy) - 1) >> sy;
}

namespace {

uint8_t* plane_row(const plane_view& p, int r) { return p.data + static_cast<ptrdiff_t>(r) * p.stride; }
PIXEL_YC* pixel_row(PIXEL_YC* frame, int max_w, int r) { return frame + static_cast<size_t>(r) * max_w; }
const PIXEL_YC* pixel_row(const PIXEL_YC* frame, int max_w, int r) { return frame + static_cast<size_t>(r) * max_w; }

// Sample c of a row: one byte, or two little-endian ones. Values above the depth's largest
// (which no encoder writes) count as the largest.
template <int bytes>
int read_sample(const uint8_t* row, int c, int largest)
{
    if constexpr (bytes == 1) {
        (void)largest;
        return row[c];
    } else {
        const int v = row[2 * c] | (row[2 * c + 1] << 8);
        return v > largest ? largest : v;
    }
}

template <int bytes>
void write_sample(uint8_t* row, int c, int v)
{
    if constexpr (bytes == 1) {
        row[c] = static_cast<uint8_t>(v);
    } else {
        row[2 * c] = static_cast<uint8_t>(v & 0xFF);
        row[2 * c + 1] = static_cast<uint8_t>(v >> 8);
    }
}

template <int bytes>
void copy_sample(const uint8_t* from, uint8_t* to, int c)
{
    for (int b = 0; b < bytes; ++b) to[bytes * c + b] = from[bytes * c + b];
}

// The way in by the tables: 4:1:1 (and every layout, were no row kernel to take it).
template <int bytes>
void planes_to_host_portable(const sample_format& f, const frame_planes& in, PIXEL_YC* dst, int max_w, int16_t* lumas)
{
    const sample_tables& t = sample_table(f.bits);
    const int largest = max_sample(f.bits);
    const bool mono = f.chroma == chroma_layout::mono;
    const int sx = chroma_shift_x(f.chroma);
    const int sy = chroma_shift_y(f.chroma);
    for (int r = 0; r < f.h; ++r) {
        const uint8_t* ys = plane_row(in.plane[0], r);
        PIXEL_YC* row = pixel_row(dst, max_w, r);
        if (mono) {
            for (int c = 0; c < f.w; ++c) row[c] = PIXEL_YC{t.luma_in[read_sample<bytes>(ys, c, largest)], 0, 0};
        } else {
            const uint8_t* cbs = plane_row(in.plane[1], r >> sy);
            const uint8_t* crs = plane_row(in.plane[2], r >> sy);
            for (int c = 0; c < f.w; ++c)
                row[c] = PIXEL_YC{t.luma_in[read_sample<bytes>(ys, c, largest)],
                                  t.chroma_in[read_sample<bytes>(cbs, c >> sx, largest)],
                                  t.chroma_in[read_sample<bytes>(crs, c >> sx, largest)]};
        }
        if (lumas != nullptr) {
            int16_t* plane = lumas + static_cast<size_t>(r) * max_w;
            for (int c = 0; c < f.w; ++c) plane[c] = row[c].y;
        }
    }
}

// The way back but for the 8-bit row kernels' layouts. From 9 bits on a sample none of whose
// pixels changed (in its component) is copied from in; at 8 bits (4:1:1) every sample is converted,
// which gives the same, and in and input are not read. The lumas, and the chroma of the layouts
// with blocks two pixels wide, of 9 to 16 bits go by the row kernels; the rest by the tables.
template <int bytes>
void planes_from_host_portable(const word_rows_kernels& words, const sample_format& f, const PIXEL_YC* result,
                               const PIXEL_YC* input, int max_w, const frame_planes& in, const frame_planes& out,
                               int from, int to)
{
    constexpr bool copy_through = bytes == 2;
    const sample_tables& t = sample_table(f.bits);
    const int sx = chroma_shift_x(f.chroma);
    const int sy = chroma_shift_y(f.chroma);
    const int cw = chroma_plane_w(f);
    for (int br = from; br < to; ++br) {
        const int r0 = br << sy;
        const int r1 = std::min(f.h, r0 + (1 << sy));
        for (int r = r0; r < r1; ++r) {
            const PIXEL_YC* res = pixel_row(result, max_w, r);
            uint8_t* ys = plane_row(out.plane[0], r);
            if constexpr (copy_through) {
                words.luma_row_from_host(res, pixel_row(input, max_w, r), plane_row(in.plane[0], r), f.w, f.bits, ys);
            } else {
                for (int c = 0; c < f.w; ++c) write_sample<bytes>(ys, c, t.luma_out[host_index(res[c].y)]);
            }
        }
        if (cw == 0) continue;
        const uint8_t* cb_in = copy_through ? plane_row(in.plane[1], br) : nullptr;
        const uint8_t* cr_in = copy_through ? plane_row(in.plane[2], br) : nullptr;
        uint8_t* cb_out = plane_row(out.plane[1], br);
        uint8_t* cr_out = plane_row(out.plane[2], br);
        int b = 0;
        if (copy_through && sx == 1) {
            // Whole blocks by the kernel; a block row of one pixel row is taken as two equal rows,
            // as in the 8-bit conversion: (2 a + 2 b + 2) >> 2 is the mean of two.
            const int row1 = r1 - r0 == 2 ? r0 + 1 : r0;
            const pixel_rows res{pixel_row(result, max_w, r0), pixel_row(result, max_w, row1)};
            const pixel_rows inp{pixel_row(input, max_w, r0), pixel_row(input, max_w, row1)};
            b = f.w >> 1;
            words.pair_blocks_from_host(res, inp, cb_in, cr_in, b, f.bits, cb_out, cr_out);
        }
        // The other blocks (the last of an odd width among them), both chroma planes in one sweep
        // of each block's pixels.
        for (; b < cw; ++b) {
            const int c0 = b << sx;
            const int c1 = std::min(f.w, c0 + (1 << sx));
            bool cb_changed = !copy_through;
            bool cr_changed = !copy_through;
            int cb_sum = 0;
            int cr_sum = 0;
            for (int r = r0; r < r1; ++r) {
                const PIXEL_YC* res = pixel_row(result, max_w, r);
                const PIXEL_YC* inp = copy_through ? pixel_row(input, max_w, r) : res;
                for (int c = c0; c < c1; ++c) {
                    cb_changed |= res[c].cb != inp[c].cb;
                    cr_changed |= res[c].cr != inp[c].cr;
                    cb_sum += t.chroma_out[host_index(res[c].cb)];
                    cr_sum += t.chroma_out[host_index(res[c].cr)];
                }
            }
            const int n = (r1 - r0) * (c1 - c0);
            if (cb_changed)
                write_sample<bytes>(cb_out, b, (cb_sum + n / 2) / n);
            else
                copy_sample<bytes>(cb_in, cb_out, b);
            if (cr_changed)
                write_sample<bytes>(cr_out, b, (cr_sum + n / 2) / n);
            else
                copy_sample<bytes>(cr_in, cr_out, b);
        }
    }
}

// 9 to 16 bits, but for 4:1:1: the row kernels.
void planes_to_host_words(const word_rows_kernels& k, const sample_format& f, const frame_planes& in, PIXEL_YC* dst,
                          int max_w, int16_t* lumas)
{
    const int sy = chroma_shift_y(f.chroma);
    for (int r = 0; r < f.h; ++r) {
        const uint8_t* ys = plane_row(in.plane[0], r);
        PIXEL_YC* row = pixel_row(dst, max_w, r);
        if (f.chroma == chroma_layout::mono) {
            k.full_row_to_host(ys, nullptr, nullptr, f.w, f.bits, row);
        } else {
            const uint8_t* cbs = plane_row(in.plane[1], r >> sy);
            const uint8_t* crs = plane_row(in.plane[2], r >> sy);
            if (f.chroma == chroma_layout::c444)
                k.full_row_to_host(ys, cbs, crs, f.w, f.bits, row);
            else
                k.pair_row_to_host(ys, cbs, crs, f.w, f.bits, row);
        }
        if (lumas != nullptr) k.lumas_to_host(ys, f.w, f.bits, lumas + static_cast<size_t>(r) * max_w);
    }
}

// 8 bits, but for 4:1:1: the row kernels.
void planes_to_host_8bit(const byte_rows_kernels& k, const sample_format& f, const frame_planes& in, PIXEL_YC* dst,
                         int max_w, int16_t* lumas)
{
    const int sx = chroma_shift_x(f.chroma);
    const int sy = chroma_shift_y(f.chroma);
    for (int r = 0; r < f.h; ++r) {
        const uint8_t* ys = plane_row(in.plane[0], r);
        PIXEL_YC* row = pixel_row(dst, max_w, r);
        if (f.chroma == chroma_layout::mono) {
            k.mono_row_to_host(ys, f.w, row);
        } else {
            const uint8_t* cbs = plane_row(in.plane[1], r >> sy);
            const uint8_t* crs = plane_row(in.plane[2], r >> sy);
            if (sx == 1)
                k.pair_row_to_host(ys, cbs, crs, f.w, row);
            else
                k.row_444_to_host(ys, cbs, crs, f.w, row);
        }
        if (lumas != nullptr) k.lumas_to_host(ys, f.w, lumas + static_cast<size_t>(r) * max_w);
    }
}

void planes_from_host_8bit(const byte_rows_kernels& k, const sample_format& f, const PIXEL_YC* src, int max_w,
                           const frame_planes& out, int from, int to)
{
    const conversion_tables& t = conversion_table();
    // A block row's luma rows are converted just before its chroma, so the frame is read once;
    // bottom up, since a frame converted whole after the filter has returned is read where its
    // last pass ended, at the bottom, while those rows are still in the cache.
    auto luma_rows = [&](int first, int end) {
        for (int r = end - 1; r >= first; --r)
            k.luma_row_from_host(pixel_row(src, max_w, r), f.w, plane_row(out.plane[0], r));
    };
    if (f.chroma == chroma_layout::mono) {
        luma_rows(from, to);
        return;
    }
    const int cw = chroma_plane_w(f);
    const int sx = chroma_shift_x(f.chroma);
    const int sy = chroma_shift_y(f.chroma);
    for (int br = to - 1; br >= from; --br) {
        const int r0 = br << sy;
        const PIXEL_YC* row0 = pixel_row(src, max_w, r0);
        // The bottom block of an odd height holds one row.
        const PIXEL_YC* row1 = sy == 1 && r0 + 1 < f.h ? row0 + max_w : nullptr;
        luma_rows(r0, row1 != nullptr ? r0 + 2 : r0 + 1);
        uint8_t* cb_out = plane_row(out.plane[1], br);
        uint8_t* cr_out = plane_row(out.plane[2], br);
        if (sx == 1) {
            // A block row of one pixel row (4:2:2, or the bottom of an odd height) is taken as two
            // equal rows: (2 a + 2 b + 2) >> 2 is the mean of two, (a + b + 1) >> 1.
            const PIXEL_YC* other = row1 != nullptr ? row1 : row0;
            // Whole blocks by the kernel; the last column of an odd width holds one pixel a row.
            const int blocks = f.w >> 1;
            k.pair_blocks_from_host(row0, other, blocks, cb_out, cr_out);
            if (blocks < cw) {
                const uint8_t* tc = t.chroma_out;
                const PIXEL_YC& p = row0[f.w - 1];
                const PIXEL_YC& q = other[f.w - 1];
                cb_out[blocks] = static_cast<uint8_t>((tc[table_index(p.cb)] + tc[table_index(q.cb)] + 1) >> 1);
                cr_out[blocks] = static_cast<uint8_t>((tc[table_index(p.cr)] + tc[table_index(q.cr)] + 1) >> 1);
            }
        } else {
            k.chroma_444_from_host(row0, f.w, cb_out, cr_out);
        }
    }
}

bool row_kernels_take(const sample_format& f) { return f.bits == 8 && f.chroma != chroma_layout::c411; }

}  // namespace

conversion_context conversion_context_for(cpu_set set)
{
    const cpu_set runs = std::min(set, cpu_machine_set());
    return {&byte_rows_kernels_for(runs), &word_rows_kernels_for(runs)};
}

void frame_planes_to_host(const conversion_context& cx, const sample_format& f, const frame_planes& in, PIXEL_YC* dst,
                          int max_w, int16_t* lumas)
{
    if (row_kernels_take(f))
        planes_to_host_8bit(*cx.bytes, f, in, dst, max_w, lumas);
    else if (f.bits > 8 && f.chroma != chroma_layout::c411)
        planes_to_host_words(*cx.words, f, in, dst, max_w, lumas);
    else if (f.bits == 8)
        planes_to_host_portable<1>(f, in, dst, max_w, lumas);
    else
        planes_to_host_portable<2>(f, in, dst, max_w, lumas);
}

int frame_block_rows(const sample_format& f) { return chroma_shift_y(f.chroma) == 1 ? (f.h + 1) / 2 : f.h; }

int frame_rows_read(const sample_format& f, int blocks)
{
    return std::min(f.h, chroma_shift_y(f.chroma) == 1 ? 2 * blocks : blocks);
}

void frame_planes_rows_from_host(const conversion_context& cx, const sample_format& f, const PIXEL_YC* result,
                                 const PIXEL_YC* input_pixels, int max_w, const frame_planes& in,
                                 const frame_planes& out, int from, int to)
{
    if (row_kernels_take(f))
        planes_from_host_8bit(*cx.bytes, f, result, max_w, out, from, to);
    else if (f.bits == 8)
        planes_from_host_portable<1>(*cx.words, f, result, input_pixels, max_w, in, out, from, to);
    else
        planes_from_host_portable<2>(*cx.words, f, result, input_pixels, max_w, in, out, from, to);
}

void frame_planes_from_host(const conversion_context& cx, const sample_format& f, const PIXEL_YC* result,
                            const PIXEL_YC* input_pixels, int max_w, const frame_planes& in, const frame_planes& out)
{
    frame_planes_rows_from_host(cx, f, result, input_pixels, max_w, in, out, 0, frame_block_rows(f));
}

// The preview picture: a frame's input beside its output, written as PNG.
#include "cli/preview.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#if QUILLFEN_HAVE_PNG
#include <png.h>
#endif

#include "cli/bitmap_font.h"
#include "cli/stream_io.h"
#include "cli/video_format.h"

namespace {

// Draws the input and output of one frame side by side into an RGB buffer, with a label band above
// and legend lines below, and saves it as PNG. comparison_rgb clips the crop, derives the canvas
// size from it, then converts and enlarges the host pixels while copying them in.
// write_comparison_png builds that buffer before it opens the file, and reports any file or libpng
// error through fail with exit code 1. Builds without PNG support can still make the buffer but
// not save it.
constexpr int gap_pixels = 8;

// Labels: the font's glyphs at twice their size, light grey on the picture's dark background.
constexpr int text_scale = 2;
constexpr int text_h = glyph_h * text_scale;
// The space left over in the label band is halved, which centres the text vertically; the same
// margin serves as horizontal spacing.
constexpr int label_margin = (label_band_h - text_h) / 2;
constexpr int swatch_w = 36;
constexpr uint8_t label_ink[3] = {230, 230, 230};
// Legend text starts label_margin below the top of its line, so a lower line would let it run into
// the next one.
static_assert(legend_line_h >= text_h + label_margin);

// Rows are packed without padding, three bytes a pixel, so rgb must hold exactly w * h * 3 bytes.
struct canvas {
    std::vector<uint8_t> rgb;
    int w = 0;
    int h = 0;
};

// Clipped on all four sides, so callers may pass boxes that overhang the canvas: x = -2 with w = 5
// fills columns 0 to 2.
void fill_box(canvas& c, int x, int y, int w, int h, const uint8_t* colour)
{
    for (int r = std::max(0, y); r < std::min(c.h, y + h); ++r)
        for (int col = std::max(0, x); col < std::min(c.w, x + w); ++col)
            std::copy(colour, colour + 3, c.rgb.begin() + (static_cast<size_t>(r) * c.w + col) * 3);
}

// The text from (x, y), its top left; what runs past the canvas's right edge is cut off.
void draw_text(canvas& c, int x, int y, const std::string& text, const uint8_t* colour)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const int gx0 = x + static_cast<int>(i) * glyph_advance * text_scale;
        for (int gy = 0; gy < glyph_h; ++gy)
            for (int gx = 0; gx < glyph_w; ++gx)
                if (glyph_inks(text[i], gx, gy))
                    fill_box(c, gx0 + gx * text_scale, y + gy * text_scale, text_scale, text_scale, colour);
    }
}

// Limited-range BT.601 to RGB in integers, so the picture is the same on every machine.
void host_pixel_to_rgb(const PIXEL_YC& p, uint8_t* rgb)
{
    int y = luma_from_host(p.y) - 16;
    int cb = chroma_from_host(p.cb) - 128;
    int cr = chroma_from_host(p.cr) - 128;
    // The factors are scaled by 256 and the 128 rounds. Luma 235 with neutral chroma gives (298 *
    // 219 + 128) >> 8 = 255. Strong colours can leave the range, hence the clamp.
    rgb[0] = clamp_8bit((298 * y + 409 * cr + 128) >> 8);
    rgb[1] = clamp_8bit((298 * y - 100 * cb - 208 * cr + 128) >> 8);
    rgb[2] = clamp_8bit((298 * y + 516 * cb + 128) >> 8);
}

// An empty size selects the whole frame. The corner is moved inside before the size is cut, so at
// least one pixel remains: in a frame 720 wide, x = 700 with w = 100 becomes w = 20.
crop_rect clip_crop(const frame_pair& pair, crop_rect c)
{
    if (c.w <= 0 || c.h <= 0) return crop_rect{0, 0, pair.w, pair.h};
    c.x = std::max(0, std::min(c.x, pair.w - 1));
    c.y = std::max(0, std::min(c.y, pair.h - 1));
    c.w = std::min(c.w, pair.w - c.x);
    c.h = std::min(c.h, pair.h - c.y);
    return c;
}

#if QUILLFEN_HAVE_PNG
// Frees whatever was created, so a partly set up writer can be dropped at any step.
struct png_file {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~png_file()
    {
        if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        if (file != nullptr) std::fclose(file);
    }
};

// Writes the rows; false on any libpng or file error.
bool write_png(png_file& pf, const std::vector<uint8_t>& rgb, int w, int h)
{
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    for (int r = 0; r < h; ++r) rows[r] = const_cast<png_bytep>(rgb.data() + static_cast<size_t>(r) * w * 3);
    // libpng reports errors by jumping back here. The rows vector is built before this point, so
    // it is still destroyed normally on return.
    if (setjmp(png_jmpbuf(pf.png))) return false;
    png_init_io(pf.png, pf.file);
    png_set_IHDR(pf.png, pf.info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(pf.png, pf.info);
    png_write_image(pf.png, rows.data());
    png_write_end(pf.png, nullptr);
    return true;
}
#endif

}  // namespace

std::vector<uint8_t> comparison_rgb(const frame_pair& pair, crop_rect crop, int scale, int& out_w, int& out_h,
                                    const picture_labels& labels)
{
    crop_rect c = clip_crop(pair, crop);
    const int half_w = c.w * scale;
    const int half_h = c.h * scale;
    // A crop 100 pixels wide at scale 2 gives halves of 200 and a picture 408 wide.
    out_w = 2 * half_w + gap_pixels;
    out_h = label_band_h + half_h + static_cast<int>(labels.legend.size()) * legend_line_h;
    canvas pic{std::vector<uint8_t>(static_cast<size_t>(out_w) * out_h * 3, 32), out_w, out_h};
    const std::vector<PIXEL_YC>* halves[2] = {&pair.input, &pair.output};
    const std::string* names[2] = {&labels.left, &labels.right};
    for (int side = 0; side < 2; ++side) {
        const int x0 = side * (half_w + gap_pixels);
        draw_text(pic, x0 + label_margin, label_margin, *names[side], label_ink);
        for (int r = 0; r < half_h; ++r) {
            // Dividing by scale repeats each source row, and below each pixel, scale times. The
            // row step is pair.w, as the crop is a window into the full frame.
            const PIXEL_YC* src = halves[side]->data() + static_cast<size_t>(c.y + r / scale) * pair.w + c.x;
            uint8_t* dst = pic.rgb.data() + (static_cast<size_t>(label_band_h + r) * out_w + x0) * 3;
            for (int x = 0; x < half_w; ++x) host_pixel_to_rgb(src[x / scale], dst + 3 * x);
        }
    }
    for (size_t i = 0; i < labels.legend.size(); ++i) {
        const legend_line& line = labels.legend[i];
        const int y0 = label_band_h + half_h + static_cast<int>(i) * legend_line_h + label_margin;
        const int stripes = static_cast<int>(line.swatch.size());
        for (int k = 0; k < stripes; ++k) {
            uint8_t colour[3];
            host_pixel_to_rgb(line.swatch[k], colour);
            // Neighbouring stripes share an edge, so rounding leaves no gaps: five stripes over 36
            // pixels start at 0, 7, 14, 21 and 28, and the last is 8 wide.
            const int from = label_margin + k * swatch_w / stripes;
            const int to = label_margin + (k + 1) * swatch_w / stripes;
            fill_box(pic, from, y0, to - from, text_h, colour);
        }
        draw_text(pic, label_margin + swatch_w + label_margin, y0, line.text, label_ink);
    }
    // A member of a local is not moved implicitly on return; without the move the whole picture
    // would be copied.
    return std::move(pic.rgb);
}

void write_comparison_png(const std::string& path, const frame_pair& pair, crop_rect crop, int scale,
                          const picture_labels& labels)
{
    int w = 0;
    int h = 0;
    std::vector<uint8_t> rgb = comparison_rgb(pair, crop, scale, w, h, labels);
#if QUILLFEN_HAVE_PNG
    png_file pf;
    pf.file = std::fopen(path.c_str(), "wb");
    if (pf.file == nullptr) fail(1, "cannot write picture '" + path + "': " + std::strerror(errno));
    pf.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (pf.png != nullptr) pf.info = png_create_info_struct(pf.png);
    bool ok = pf.info != nullptr && write_png(pf, rgb, w, h);
    std::FILE* f = pf.file;
    // Cleared so that the destructor does not close the file a second time. The explicit close is
    // checked because buffered data may fail to reach the disk only then.
    pf.file = nullptr;
    if (std::fclose(f) != 0) ok = false;
    if (!ok) fail(1, "cannot write picture '" + path + "'");
#else
    fail(1, "cannot write picture '" + path + "': this build has no PNG support");
#endif
}

bool pictures_supported()
{
#if QUILLFEN_HAVE_PNG
    return true;
#else
    return false;
#endif
}

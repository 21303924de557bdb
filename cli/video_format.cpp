#include "cli/video_format.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "cli/frame_rows.h"

namespace {

const char y4m_magic[] = "YUV4MPEG2";

std::vector<std::string> split_on_spaces(const std::string& line)
{
    std::vector<std::string> tokens;
    size_t start = 0;
    for (;;) {
        size_t sp = line.find(' ', start);
        tokens.push_back(line.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
        if (sp == std::string::npos) return tokens;
        start = sp + 1;
    }
}

// A positive decimal integer of at most six digits (far beyond any size the filter takes).
bool parse_dimension(const std::string& text, int& value)
{
    int v = 0;
    if (text.size() > 6 || !parse_decimal(text, v) || v <= 0) return false;
    value = v;
    return true;
}

// A header token as a message quotes it: bytes outside printable ASCII as \xNN, so a NUL cannot
// cut the message short and a carriage return shows.
std::string quoted_token(const std::string& t)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (char ch : t) {
        const unsigned char b = static_cast<unsigned char>(ch);
        if (b >= 0x20 && b < 0x7F) {
            out += ch;
        } else if (b == '\r') {
            out += "\\r";
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
    }
    return out;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool all_digits(const std::string& s, size_t from)
{
    if (from >= s.size()) return false;
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

chroma_layout parse_colour_space(const std::string& tag)
{
    if (tag == "420jpeg" || tag == "420mpeg2" || tag == "420paldv" || tag == "420") return chroma_layout::c420;
    if (tag == "422") return chroma_layout::c422;
    if (tag == "444") return chroma_layout::c444;
    if (tag == "mono") return chroma_layout::mono;
    bool deep = ((starts_with(tag, "420p") || starts_with(tag, "422p") || starts_with(tag, "444p")) && all_digits(tag, 4)) ||
                (starts_with(tag, "mono") && all_digits(tag, 4));
    if (deep) {
        std::string bits = tag.substr(4);
        fail(1, "input is " + bits + "-bit video (C" + tag +
                    "); only 8-bit Y4M is read: convert it first, e.g. ffmpeg -i IN -pix_fmt yuv420p -f yuv4mpegpipe -");
    }
    fail(1, "input has an unsupported colour space '" + quoted_token("C" + tag) +
                "'; supported: C420jpeg, C420mpeg2, C420paldv, C420, C422, C444, Cmono");
}

// Raw frames hold each pixel as the host does on a little-endian machine (y, cb, cr, 16 bits each,
// low byte first), so there a row is copied as it is.
constexpr bool raw_is_native = std::endian::native == std::endian::little && sizeof(PIXEL_YC) == 6;

inline int16_t read_le16(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); }
inline void write_le16(uint8_t* p, int16_t v)
{
    uint16_t u = static_cast<uint16_t>(v);
    p[0] = static_cast<uint8_t>(u & 0xFF);
    p[1] = static_cast<uint8_t>(u >> 8);
}

// Chroma block of a sample: horizontal and vertical subsampling shifts.
int chroma_shift_x(chroma_layout c) { return c == chroma_layout::c420 || c == chroma_layout::c422 ? 1 : 0; }
int chroma_shift_y(chroma_layout c) { return c == chroma_layout::c420 ? 1 : 0; }

}  // namespace

bool parse_decimal(const std::string& text, int& value)
{
    if (text.empty() || text.size() > 9) return false;
    int v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + (ch - '0');
    }
    value = v;
    return true;
}

int chroma_w(const video_format& f)
{
    if (f.chroma == chroma_layout::mono) return 0;
    int sx = chroma_shift_x(f.chroma);
    return (f.w + (1 << sx) - 1) >> sx;
}

int chroma_h(const video_format& f)
{
    if (f.chroma == chroma_layout::mono) return 0;
    int sy = chroma_shift_y(f.chroma);
    return (f.h + (1 << sy) - 1) >> sy;
}

size_t frame_bytes(const video_format& f)
{
    size_t luma = static_cast<size_t>(f.w) * static_cast<size_t>(f.h);
    if (f.raw) return luma * 6;
    return luma + 2 * static_cast<size_t>(chroma_w(f)) * static_cast<size_t>(chroma_h(f));
}

video_format parse_y4m_header(const std::string& line)
{
    std::vector<std::string> tokens = split_on_spaces(line);
    if (tokens[0] != y4m_magic)
        fail(1, "input is not a Y4M stream (it does not start with YUV4MPEG2); for raw frames use --raw WxH");
    video_format f;
    f.header_line = line;
    bool have_w = false;
    bool have_h = false;
    for (size_t i = 1; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        if (t.empty()) fail(1, "malformed Y4M header: empty field (fields are separated by single spaces)");
        std::string value = t.substr(1);
        switch (t[0]) {
        case 'W':
            if (!parse_dimension(value, f.w)) fail(1, "malformed Y4M header: bad width '" + quoted_token(t) + "'");
            have_w = true;
            break;
        case 'H':
            if (!parse_dimension(value, f.h)) fail(1, "malformed Y4M header: bad height '" + quoted_token(t) + "'");
            have_h = true;
            break;
        case 'C':
            f.chroma = parse_colour_space(value);
            break;
        default:
            break;  // frame rate, interlacing, aspect and extensions pass through untouched
        }
    }
    if (!have_w || !have_h) fail(1, "malformed Y4M header: the width (W) or height (H) is missing");
    return f;
}

video_format read_y4m_header(byte_reader& r)
{
    std::string line;
    line_result got = read_line(r, line, max_y4m_line);
    if (r.interrupted) fail(interrupt_exit_status(), "interrupted before the first frame");
    if (!got.got_any) fail(1, "input is empty: expected a Y4M header (YUV4MPEG2 ...)");
    // A stream that does not even begin like Y4M gets that message rather than one about its length.
    const size_t prefix = std::min(line.size(), sizeof y4m_magic - 1);
    if (line.compare(0, prefix, y4m_magic, prefix) != 0) parse_y4m_header(line);
    if (got.too_long)
        fail(1, "malformed Y4M header: the header line is longer than " + std::to_string(max_y4m_line) + " bytes");
    if (!got.complete) fail(1, "truncated Y4M header: the input ends before the header line does");
    return parse_y4m_header(line);
}

bool parse_frame_size(const std::string& text, int& w, int& h)
{
    size_t x = text.find('x');
    if (x == std::string::npos) return false;
    return parse_dimension(text.substr(0, x), w) && parse_dimension(text.substr(x + 1), h);
}

void check_frame_size(const video_format& f)
{
    if (f.w > max_frame_w || f.h > max_frame_h)
        fail(1, "input is " + std::to_string(f.w) + " x " + std::to_string(f.h) + "; the filter takes frames up to " +
                    std::to_string(max_frame_w) + " x " + std::to_string(max_frame_h) + " only");
}

frame_read read_frame(byte_reader& r, const video_format& f, int index, std::vector<uint8_t>& data)
{
    const std::string which = "frame " + std::to_string(index);
    bool started = false;
    if (!f.raw) {
        std::string line;
        line_result got = read_line(r, line, max_y4m_line);
        if (!got.got_any) return r.interrupted ? frame_read::interrupted : frame_read::end;
        if (r.interrupted) return frame_read::interrupted;
        if (got.too_long) fail(1, which + ": FRAME line longer than " + std::to_string(max_y4m_line) + " bytes");
        if (!got.complete) fail(1, which + " is truncated: the input ends inside its FRAME line");
        if (line != "FRAME" && line.rfind("FRAME ", 0) != 0)
            fail(1, which + " does not start with a FRAME line (the stream is damaged or not 8-bit " +
                        "Y4M of the header's size)");
        started = true;
    }
    size_t need = frame_bytes(f);
    data.resize(need);
    size_t got = read_bytes(r, data.data(), need);
    if (got == need) return frame_read::frame;
    if (r.interrupted) return frame_read::interrupted;
    if (got == 0 && !started) return frame_read::end;
    fail(1, which + " is truncated: " + std::to_string(got) + " of its " + std::to_string(need) + " bytes");
}

void write_stream_header(byte_writer& w, const video_format& f)
{
    if (f.raw) return;
    write_bytes(w, f.header_line.data(), f.header_line.size());
    write_bytes(w, "\n", 1);
}

const std::string& frame_line(const video_format& f)
{
    static const std::string y4m_line = "FRAME\n";
    static const std::string none;
    return f.raw ? none : y4m_line;
}

void write_frame(byte_writer& w, const video_format& f, const std::vector<uint8_t>& data)
{
    const std::string& line = frame_line(f);
    write_bytes(w, line.data(), line.size());
    write_bytes(w, data.data(), data.size());
}

void frame_to_host(const video_format& f, const uint8_t* data, PIXEL_YC* dst, int max_w, int16_t* lumas)
{
    if (f.raw) {
        for (int r = 0; r < f.h; ++r) {
            const uint8_t* src = data + static_cast<size_t>(r) * f.w * 6;
            PIXEL_YC* row = dst + static_cast<size_t>(r) * max_w;
            if constexpr (raw_is_native) {
                std::memcpy(row, src, static_cast<size_t>(f.w) * 6);
            } else {
                for (int c = 0; c < f.w; ++c) {
                    row[c].y = read_le16(src + 6 * c);
                    row[c].cb = read_le16(src + 6 * c + 2);
                    row[c].cr = read_le16(src + 6 * c + 4);
                }
            }
            if (lumas != nullptr) {
                int16_t* plane_row = lumas + static_cast<size_t>(r) * max_w;
                for (int c = 0; c < f.w; ++c) plane_row[c] = row[c].y;
            }
        }
        return;
    }
    const uint8_t* y_plane = data;
    const lumas_to_host_fn plane_row = lumas_to_host();
    auto luma_plane_row = [&](int r) {
        if (lumas != nullptr)
            plane_row(y_plane + static_cast<size_t>(r) * f.w, f.w, lumas + static_cast<size_t>(r) * max_w);
    };
    if (f.chroma == chroma_layout::mono) {
        const mono_row_to_host_fn mono_row = mono_row_to_host();
        for (int r = 0; r < f.h; ++r) {
            mono_row(y_plane + static_cast<size_t>(r) * f.w, f.w, dst + static_cast<size_t>(r) * max_w);
            luma_plane_row(r);
        }
        return;
    }
    const int cw = chroma_w(f);
    const int ch = chroma_h(f);
    const uint8_t* cb_plane = data + static_cast<size_t>(f.w) * f.h;
    const uint8_t* cr_plane = cb_plane + static_cast<size_t>(cw) * ch;
    const int sx = chroma_shift_x(f.chroma);
    const int sy = chroma_shift_y(f.chroma);
    const pair_row_to_host_fn pair_row = pair_row_to_host();
    const row_444_to_host_fn full_row = row_444_to_host();
    for (int r = 0; r < f.h; ++r) {
        PIXEL_YC* row = dst + static_cast<size_t>(r) * max_w;
        const uint8_t* ys = y_plane + static_cast<size_t>(r) * f.w;
        const size_t ci = static_cast<size_t>(r >> sy) * cw;
        if (sx == 1) {
            pair_row(ys, cb_plane + ci, cr_plane + ci, f.w, row);
        } else {
            full_row(ys, cb_plane + ci, cr_plane + ci, f.w, row);
        }
        luma_plane_row(r);
    }
}

namespace {

// Whether each block row of the output holds two pixel rows.
bool paired_rows(const video_format& f) { return !f.raw && f.chroma != chroma_layout::mono && chroma_shift_y(f.chroma) == 1; }

}  // namespace

int output_block_rows(const video_format& f) { return paired_rows(f) ? (f.h + 1) / 2 : f.h; }

int output_rows_read(const video_format& f, int blocks) { return std::min(f.h, paired_rows(f) ? 2 * blocks : blocks); }

void frame_from_host(const video_format& f, const PIXEL_YC* src, int max_w, uint8_t* data)
{
    frame_rows_from_host(f, src, max_w, data, 0, output_block_rows(f));
}

void frame_rows_from_host(const video_format& f, const PIXEL_YC* src, int max_w, uint8_t* data, int from, int to)
{
    // Bottom up: a frame converted whole after the filter has returned is read where its last pass
    // ended, at the bottom, while those rows are still in the cache.
    if (f.raw) {
        for (int r = to - 1; r >= from; --r) {
            uint8_t* out = data + static_cast<size_t>(r) * f.w * 6;
            const PIXEL_YC* row = src + static_cast<size_t>(r) * max_w;
            if constexpr (raw_is_native) {
                std::memcpy(out, row, static_cast<size_t>(f.w) * 6);
                continue;
            }
            for (int c = 0; c < f.w; ++c) {
                write_le16(out + 6 * c, row[c].y);
                write_le16(out + 6 * c + 2, row[c].cb);
                write_le16(out + 6 * c + 4, row[c].cr);
            }
        }
        return;
    }
    const conversion_tables& t = conversion_table();
    // A block row's luma rows are converted just before its chroma, so the frame is read once.
    const luma_row_from_host_fn luma_row = luma_row_from_host();
    auto luma_rows = [&](int first, int end) {
        for (int r = end - 1; r >= first; --r)
            luma_row(src + static_cast<size_t>(r) * max_w, f.w, data + static_cast<size_t>(r) * f.w);
    };
    if (f.chroma == chroma_layout::mono) {
        luma_rows(from, to);
        return;
    }
    const int cw = chroma_w(f);
    const int ch = chroma_h(f);
    uint8_t* cb_plane = data + static_cast<size_t>(f.w) * f.h;
    uint8_t* cr_plane = cb_plane + static_cast<size_t>(cw) * ch;
    const int sx = chroma_shift_x(f.chroma);
    const int sy = chroma_shift_y(f.chroma);
    const pair_blocks_from_host_fn pair_blocks = pair_blocks_from_host();
    const chroma_444_from_host_fn full_chroma = chroma_444_from_host();
    for (int br = to - 1; br >= from; --br) {
        const int r0 = br << sy;
        const PIXEL_YC* row0 = src + static_cast<size_t>(r0) * max_w;
        // The bottom block of an odd height holds one row.
        const PIXEL_YC* row1 = sy == 1 && r0 + 1 < f.h ? row0 + max_w : nullptr;
        luma_rows(r0, row1 != nullptr ? r0 + 2 : r0 + 1);
        uint8_t* cb_out = cb_plane + static_cast<size_t>(br) * cw;
        uint8_t* cr_out = cr_plane + static_cast<size_t>(br) * cw;
        if (sx == 1) {
            // A block row of one pixel row (4:2:2, or the bottom of an odd height) is taken as two
            // equal rows: (2 a + 2 b + 2) >> 2 is the mean of two, (a + b + 1) >> 1.
            const PIXEL_YC* other = row1 != nullptr ? row1 : row0;
            // Whole blocks by the kernel; the last column of an odd width holds one pixel a row.
            const int blocks = f.w >> 1;
            pair_blocks(row0, other, blocks, cb_out, cr_out);
            if (blocks < cw) {
                const uint8_t* tc = t.chroma_out;
                const PIXEL_YC& p = row0[f.w - 1];
                const PIXEL_YC& q = other[f.w - 1];
                cb_out[blocks] = static_cast<uint8_t>((tc[table_index(p.cb)] + tc[table_index(q.cb)] + 1) >> 1);
                cr_out[blocks] = static_cast<uint8_t>((tc[table_index(p.cr)] + tc[table_index(q.cr)] + 1) >> 1);
            }
        } else {
            full_chroma(row0, f.w, cb_out, cr_out);
        }
    }
}

// Y4M and raw streams: headers, frames, and their conversion to and from the filter's pixels.
#include "cli/video_format.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// The array's size counts the closing NUL, so comparisons that need only the nine visible
// characters use sizeof y4m_magic - 1.
const char y4m_magic[] = "YUV4MPEG2";

// Empty tokens are kept: two spaces in a row or one at the line's end give an empty string, which
// parse_y4m_header refuses. An empty line gives one empty token, so the result has at least one
// element and tokens[0] can be read without a check.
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
    // The length test counts leading zeros: 000720 passes as 720, while 0000720 is refused. value
    // is written only on success, so a caller's earlier number survives a bad one.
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
        // Where char is signed, a byte such as 0xC3 would be negative and b >> 4 would index
        // before the hex table. As unsigned it gives 12 and 3, quoted as \xc3.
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

// Searching backwards from position 0 can match only at the very start, so the rest of the string
// is not scanned.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool all_digits(const std::string& s, size_t from)
{
    // An empty tail counts as no digits. This also keeps from within the string for the substr
    // call in deep_bits, which would throw beyond its end.
    if (from >= s.size()) return false;
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// The defaults, 8-bit 4:2:0, are what a header gets that has neither a C tag nor a usable XYSCSS
// tag.
struct colour_space {
    chroma_layout chroma = chroma_layout::c420;
    int bits = 8;
};

// The depth of a tag's digits from `from` on, 9 to 16, or 0.
int deep_bits(const std::string& tag, size_t from)
{
    int bits = 0;
    // At most two digits are taken: 420p10 gives 10, while 420p010 gives 0 for its length and
    // 420p8 gives 0 for lying below 9. Zero is free to mean failure because it is no accepted
    // depth.
    if (!all_digits(tag, from) || tag.size() - from > 2 || !parse_decimal(tag.substr(from), bits)) return 0;
    return bits >= 9 && bits <= max_sample_bits ? bits : 0;
}

// A colour space tag without its C: the 8-bit ones, and the deeper ones with their depth after
// the layout (420p10, 422p12, 444p16, mono10 ...).
bool parse_colour_space(const std::string& tag, colour_space& cs)
{
    static const struct {
        const char* tag;
        chroma_layout chroma;
    } eight_bit[] = {{"420jpeg", chroma_layout::c420},  {"420mpeg2", chroma_layout::c420},
                     {"420paldv", chroma_layout::c420}, {"420", chroma_layout::c420},
                     {"411", chroma_layout::c411},      {"422", chroma_layout::c422},
                     {"444", chroma_layout::c444},      {"mono", chroma_layout::mono}};
    // Whole names go first because some also begin with a prefix of the deeper table. 420paldv
    // starts with 420p, and the prefix loop would refuse it for having aldv where the depth
    // belongs; plain mono would likewise fail there for lack of digits.
    for (const auto& e : eight_bit) {
        if (tag == e.tag) {
            cs = colour_space{e.chroma, 8};
            return true;
        }
    }
    static const struct {
        const char* prefix;
        chroma_layout chroma;
    } deep[] = {{"420p", chroma_layout::c420},
                {"422p", chroma_layout::c422},
                {"444p", chroma_layout::c444},
                {"411p", chroma_layout::c411},
                {"mono", chroma_layout::mono}};
    for (const auto& d : deep) {
        if (!starts_with(tag, d.prefix)) continue;
        // Each prefix in the table is four characters long, so the depth starts at index 4. A
        // prefix of another length would need this index changed too.
        const int bits = deep_bits(tag, 4);
        if (bits == 0) return false;
        cs = colour_space{d.chroma, bits};
        return true;
    }
    return false;
}

// Returns only for a tag that parse_colour_space knows. The other paths end in fail with no return
// after it, so this relies on fail not coming back. 444alpha has its own message because a
// conversion can be named for it.
colour_space colour_space_of(const std::string& tag)
{
    colour_space cs;
    if (parse_colour_space(tag, cs)) return cs;
    if (tag == "444alpha")
        fail(1,
             "input has an alpha plane (C444alpha), which the command does not carry: convert it first, e.g. "
             "ffmpeg -i IN -pix_fmt yuv444p -f yuv4mpegpipe -");
    fail(1, "input has an unsupported colour space '" + quoted_token("C" + tag) +
                "'; supported: C420jpeg, C420mpeg2, C420paldv, C420, C411, C422, C444, Cmono, and from 9 to 16 bits "
                "C420pN, C422pN, C444pN, C411pN, CmonoN (C420p10, C422p12, C444p16, Cmono10 ...)");
}

// The chroma subsampling an X tag YSCSS=... names (upper case), which gives the colour space of a
// header without a C tag; false for any other tag.
bool subsampling_tag(const std::string& value, colour_space& cs)
{
    if (!starts_with(value, "YSCSS=")) return false;
    std::string tag = value.substr(6);
    // The colour space tables are in lower case, so YSCSS=420P10 is looked up as 420p10. Only
    // ASCII letters change, whatever the locale.
    for (char& ch : tag) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    return parse_colour_space(tag, cs);
}

// Whether an X tag says the samples span the full range (COLORRANGE=FULL, in any case), which the
// conversions would otherwise read as limited range without a word.
bool full_range_tag(const std::string& value)
{
    // The caller has already taken off the leading X, so the comparison is with the rest of the
    // token. The whole token must match, not just its start.
    std::string tag = value;
    for (char& ch : tag) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    return tag == "COLORRANGE=FULL";
}

// Raw frames hold each pixel as the host does on a little-endian machine (y, cb, cr, 16 bits each,
// low byte first), so there a row is copied as it is.
constexpr bool raw_is_native = std::endian::native == std::endian::little && sizeof(PIXEL_YC) == 6;

// Where raw_is_native holds, the branch that calls this is discarded, hence the attribute. The
// bytes 34 12 give 0x1234, and FF FF gives -1 through the cast to a signed type.
[[maybe_unused]] inline int16_t read_le16(const uint8_t* p)
{
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}
[[maybe_unused]] inline void write_le16(uint8_t* p, int16_t v)
{
    // Splitting the unsigned form keeps the bit pattern of negative values: -2 becomes 0xFFFE and
    // is written as FE FF.
    uint16_t u = static_cast<uint16_t>(v);
    p[0] = static_cast<uint8_t>(u & 0xFF);
    p[1] = static_cast<uint8_t>(u >> 8);
}

}  // namespace

bool parse_decimal(const std::string& text, int& value)
{
    // Nine digits give at most 999999999, which fits a 32-bit int, so the loop below cannot
    // overflow; ten digits could. Signs and spaces are refused as non-digits, and value stays
    // untouched on failure.
    if (text.empty() || text.size() > 9) return false;
    int v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + (ch - '0');
    }
    value = v;
    return true;
}

sample_format samples_of(const video_format& f) { return sample_format{f.w, f.h, f.chroma, f.bits}; }

int chroma_w(const video_format& f) { return chroma_plane_w(samples_of(f)); }
int chroma_h(const video_format& f) { return chroma_plane_h(samples_of(f)); }

size_t frame_bytes(const video_format& f)
{
    // Widening before the multiplication keeps the product out of int. For 720 x 480, raw takes
    // 345600 * 6 = 2073600 bytes, and 8-bit 4:2:0 takes 345600 + 2 * 360 * 240 = 518400.
    size_t luma = static_cast<size_t>(f.w) * static_cast<size_t>(f.h);
    if (f.raw) return luma * 6;
    const size_t chroma = 2 * static_cast<size_t>(chroma_w(f)) * static_cast<size_t>(chroma_h(f));
    return (luma + chroma) * static_cast<size_t>(sample_bytes(samples_of(f)));
}

video_format parse_y4m_header(const std::string& line)
{
    std::vector<std::string> tokens = split_on_spaces(line);
    if (tokens[0] != y4m_magic)
        fail(1,
             "input is not a Y4M stream (it does not start with YUV4MPEG2); let ffmpeg read it and make Y4M of "
             "it: ffmpeg -i capture.avi -f yuv4mpegpipe - | quillfen - OUT");
    video_format f;
    f.header_line = line;
    bool have_w = false;
    bool have_h = false;
    bool have_c = false;
    colour_space cs;
    // Kept apart from cs because the tags may come in any order. Once the loop is done, a C tag
    // wins over XYSCSS wherever each of them stood.
    colour_space subsampling;
    bool have_subsampling = false;
    for (size_t i = 1; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        // This must come before t[0] is used to choose the case and before the rest is cut off as
        // the value.
        if (t.empty()) fail(1, "malformed Y4M header: empty field (fields are separated by single spaces)");
        std::string value = t.substr(1);
        switch (t[0]) {
            case 'W':
                // A repeated tag overwrites the earlier one, so with W720 W704 the width is 704.
                if (!parse_dimension(value, f.w)) fail(1, "malformed Y4M header: bad width '" + quoted_token(t) + "'");
                have_w = true;
                break;
            case 'H':
                if (!parse_dimension(value, f.h)) fail(1, "malformed Y4M header: bad height '" + quoted_token(t) + "'");
                have_h = true;
                break;
            case 'C':
                cs = colour_space_of(value);
                have_c = true;
                break;
            case 'X':
                // An XYSCSS value that is not a known colour space is passed over without an error
                // and leaves an earlier usable one in place.
                if (subsampling_tag(value, subsampling)) have_subsampling = true;
                if (full_range_tag(value))
                    fail(1,
                         "input is full range (XCOLORRANGE=FULL), and the filter takes limited-range video as "
                         "captures are: convert it first with ffmpeg -vf scale=out_range=limited");
                break;
            default: break;  // frame rate, interlacing and aspect pass through untouched, as do other extensions
        }
    }
    if (!have_w || !have_h) fail(1, "malformed Y4M header: the width (W) or height (H) is missing");
    // Without a C tag the colour space is what an XYSCSS tag says, else 8-bit 4:2:0.
    if (!have_c && have_subsampling) cs = subsampling;
    f.chroma = cs.chroma;
    f.bits = cs.bits;
    return f;
}

video_format read_y4m_header(byte_reader& r)
{
    std::string line;
    line_result got = read_line(r, line, max_y4m_line);
    // Tested before the empty case, so that stopping the command while it waits for its input is
    // not reported as an empty input.
    if (r.interrupted) fail(interrupt_exit_status(), "interrupted before the first frame");
    if (!got.got_any)
        fail(1,
             "input is empty: not even a Y4M header arrived; a program feeding it may have failed (see its "
             "message above; for more than 8 bits ffmpeg's Y4M needs -strict -1)");
    // A stream that does not even begin like Y4M gets that message rather than one about its length.
    const size_t prefix = std::min(line.size(), sizeof y4m_magic - 1);
    // Only as many characters as arrived are compared. A line cut off at YUV4 passes and gets the
    // truncation message below, while one starting with RIFF goes to the parser, whose check of
    // the first token is then bound to fail.
    if (line.compare(0, prefix, y4m_magic, prefix) != 0) parse_y4m_header(line);
    if (got.too_long)
        fail(1, "malformed Y4M header: the header line is longer than " + std::to_string(max_y4m_line) + " bytes");
    if (!got.complete) fail(1, "truncated Y4M header: the input ends before the header line does");
    return parse_y4m_header(line);
}

bool parse_frame_size(const std::string& text, int& w, int& h)
{
    // The split is at the first x, so 720x480x2 leaves 480x2 as the height and is refused. w may
    // already be set when the height fails, so the outputs count only when the result is true.
    size_t x = text.find('x');
    if (x == std::string::npos) return false;
    return parse_dimension(text.substr(0, x), w) && parse_dimension(text.substr(x + 1), h);
}

std::string frame_size_problem(const video_format& f)
{
    // Raw frames carry chroma for every pixel and f.chroma does not describe them, so the crop is
    // worked out as for 4:4:4.
    const chroma_layout chroma = f.raw ? chroma_layout::c444 : f.chroma;
    const quillfen_size_check c = quillfen_check_frame_size(f.w, f.h, chroma_shift_x(chroma), chroma_shift_y(chroma));
    return quillfen_frame_size_message(c, "ffmpeg -vf crop=" + std::to_string(c.crop.w) + ":" +
                                              std::to_string(c.crop.h) + ":" + std::to_string(c.crop.left) + ":" +
                                              std::to_string(c.crop.top));
}

void check_frame_size(const video_format& f)
{
    const std::string problem = frame_size_problem(f);
    if (!problem.empty()) fail(1, "input: " + problem);
}

frame_read read_frame(byte_reader& r, const video_format& f, int index, std::vector<uint8_t>& data, std::string& line)
{
    const std::string which = "frame " + std::to_string(index);
    // Records that a FRAME line was consumed. No pixel bytes after it means a truncated frame,
    // whereas a raw stream with no bytes left has simply ended.
    bool started = false;
    line.clear();
    if (!f.raw) {
        line_result got = read_line(r, line, max_y4m_line);
        if (!got.got_any) return r.interrupted ? frame_read::interrupted : frame_read::end;
        // A partly read line is dropped as an interruption, before the checks below could call the
        // stream truncated or damaged.
        if (r.interrupted) return frame_read::interrupted;
        if (got.too_long) fail(1, which + ": FRAME line longer than " + std::to_string(max_y4m_line) + " bytes");
        if (!got.complete) fail(1, which + " is truncated: the input ends inside its FRAME line");
        // The space in the second test admits a FRAME line with parameters but refuses a longer
        // word such as FRAMES.
        if (line != "FRAME" && line.rfind("FRAME ", 0) != 0)
            fail(1, which + " does not start with a FRAME line (the stream is damaged or not Y4M of the header's " +
                        "size and colour space)");
        line += '\n';
        started = true;
    }
    size_t need = frame_bytes(f);
    data.resize(need);
    size_t got = read_bytes(r, data.data(), need);
    // Raw pixels never begin like this: their first luma would be far outside the filter's range.
    if (f.raw && index == 0 && got >= sizeof y4m_magic - 1 &&
        std::memcmp(data.data(), y4m_magic, sizeof y4m_magic - 1) == 0)
        fail(1, "input begins with a Y4M header (YUV4MPEG2 ...): drop --raw to read it as Y4M");
    // A complete frame is handed over even if an interruption was noted while it was read; only a
    // short one is given up for it.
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

void write_frame(byte_writer& w, const video_format& f, const std::vector<uint8_t>& data)
{
    if (!f.raw) write_bytes(w, "FRAME\n", 6);
    write_bytes(w, data.data(), data.size());
}

namespace {

// The planes of a Y4M frame's bytes, one after the other.
frame_planes planes_of(const video_format& f, const uint8_t* data)
{
    // The cast lets one function describe both the frame read and the frame written. The caller
    // must pass a writable buffer wherever the planes will be written to.
    uint8_t* p = const_cast<uint8_t*>(data);
    const sample_format s = samples_of(f);
    const ptrdiff_t bytes = sample_bytes(s);
    const ptrdiff_t luma_stride = bytes * f.w;
    const ptrdiff_t chroma_stride = bytes * chroma_w(f);
    frame_planes planes;
    planes.plane[0] = plane_view{p, luma_stride};
    // The planes are packed without padding and must add up to frame_bytes. At 720 x 480 in 8-bit
    // 4:2:0, Cb starts at byte 345600 and Cr at 432000. For mono the chroma sizes are 0, and both
    // pointers stand at the end of the data.
    uint8_t* cb = p + luma_stride * f.h;
    planes.plane[1] = plane_view{cb, chroma_stride};
    planes.plane[2] = plane_view{cb + chroma_stride * chroma_h(f), chroma_stride};
    return planes;
}

}  // namespace

void frame_to_host(const conversion_context& cx, const video_format& f, const uint8_t* data, PIXEL_YC* dst, int max_w,
                   int16_t* lumas)
{
    if (f.raw) {
        for (int r = 0; r < f.h; ++r) {
            const uint8_t* src = data + static_cast<size_t>(r) * f.w * 6;
            // The two strides differ: file rows are packed at w pixels of 6 bytes, while host rows
            // are max_w pixels apart.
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
            // Taken from the converted row rather than the file's bytes, so it holds for either
            // byte order.
            if (lumas != nullptr) {
                int16_t* plane_row = lumas + static_cast<size_t>(r) * max_w;
                for (int c = 0; c < f.w; ++c) plane_row[c] = row[c].y;
            }
        }
        return;
    }
    frame_planes_to_host(cx, samples_of(f), planes_of(f, data), dst, max_w, lumas);
}

int output_block_rows(const video_format& f) { return f.raw ? f.h : frame_block_rows(samples_of(f)); }

int output_rows_read(const video_format& f, int blocks)
{
    // Each raw row is its own block, and the minimum keeps a count beyond the frame from naming
    // rows past its last one.
    return f.raw ? std::min(f.h, blocks) : frame_rows_read(samples_of(f), blocks);
}

void frame_from_host(const conversion_context& cx, const video_format& f, const PIXEL_YC* result,
                     const PIXEL_YC* input_pixels, int max_w, const uint8_t* input_data, uint8_t* data)
{
    frame_rows_from_host(cx, f, result, input_pixels, max_w, input_data, data, 0, output_block_rows(f));
}

void frame_rows_from_host(const conversion_context& cx, const video_format& f, const PIXEL_YC* result,
                          const PIXEL_YC* input_pixels, int max_w, const uint8_t* input_data, uint8_t* data, int from,
                          int to)
{
    if (f.raw) {
        // An empty range writes nothing. Each row goes to its own place in data, so the order does
        // not affect the bytes as long as result and data do not overlap.
        for (int r = to - 1; r >= from; --r) {
            uint8_t* out = data + static_cast<size_t>(r) * f.w * 6;
            const PIXEL_YC* row = result + static_cast<size_t>(r) * max_w;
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
    // The input frame's planes are passed along with the output's, so that samples the filter left
    // alone can come back as they were. Both buffers must therefore have the layout of f.
    frame_planes_rows_from_host(cx, samples_of(f), result, input_pixels, max_w, planes_of(f, input_data),
                                planes_of(f, data), from, to);
}

// Reading and writing streams: conversions, every colour space, headers, errors, and a fuzz run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "cli/system_headers.h"
#include "cli/options.h"
#include "cli/video_format.h"
#include "cli_test_support.h"

namespace {

// The conversions' row kernels: the best set this machine runs.
const conversion_context& conversions()
{
    // The static is built on the first call and returned by reference afterwards, so the processor
    // is examined once and every test that calls this works with the same kernels.
    static const conversion_context cx = conversion_context_for(cpu_machine_set());
    return cx;
}

TEST(pixel_conversion, every_8bit_value_round_trips)
{
    // One 8-bit step is about 18.7 host units in luma ((4470 + 299) / 255) and about 18.3 in
    // chroma ((2322 + 2340) / 255). Neighbouring bytes therefore stay apart on the host's scale,
    // and the way back can be exact for all 256 of them.
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(luma_from_host(luma_to_host(v)), v) << "Y " << v;
        EXPECT_EQ(chroma_from_host(chroma_to_host(v)), v) << "C " << v;
    }
    // The ends of the host's range and beyond clamp.
    EXPECT_EQ(luma_to_host(0), -299);
    EXPECT_EQ(luma_to_host(255), 4470);
    EXPECT_EQ(chroma_to_host(0), -2340);  // the shift rounds toward minus infinity
    EXPECT_EQ(chroma_to_host(255), 2322);
    // The four inputs from here on lie well outside what 8-bit input can produce (-299 to 4470 for
    // luma, -2340 to 2322 for chroma). They are values a filter can still leave in a 16-bit field,
    // so the conversion has to clamp before it narrows to a byte.
    EXPECT_EQ(luma_from_host(-2000), 0);
    EXPECT_EQ(luma_from_host(8000), 255);
    EXPECT_EQ(chroma_from_host(-4000), 0);
    EXPECT_EQ(chroma_from_host(4000), 255);
}

TEST(pixel_conversion, subsampled_chroma_is_the_rounded_mean_of_its_block)
{
    // 3 x 3 in 4:2:0: blocks of 4, 2, 2 and 1 pixels.
    video_format f = parse_y4m_header("YUV4MPEG2 W3 H3 C420");
    std::vector<PIXEL_YC> frame(9, PIXEL_YC{0, 0, 0});
    // Laid out as three rows: 10 11 50, then 12 12 61, then 200 201 99. The 2 x 2 blocks start at
    // even rows and columns, so the right column and the bottom row form cut-off blocks, and 99
    // stands alone in the corner.
    const int cb[9] = {10, 11, 50, 12, 12, 61, 200, 201, 99};
    for (int i = 0; i < 9; ++i) {
        frame[i].y = luma_to_host(16);
        frame[i].cb = chroma_to_host(cb[i]);
        // Cr is the same everywhere, which leaves Cb as the plane under test.
        frame[i].cr = chroma_to_host(128);
    }
    // 17 bytes: 9 of luma, then two chroma planes of 2 x 2, because an odd size rounds up when it
    // is halved.
    bytes data(frame_bytes(f));
    frame_from_host(conversions(), f, frame.data(), frame.data(), 3, data.data(), data.data());
    // The first chroma plane, Cb, follows directly after the 9 luma bytes.
    const uint8_t* plane = data.data() + 9;
    // Adding half the pixel count before the truncating division gives rounding to nearest: 45 + 2
    // = 47, and 47 / 4 = 11. The divisor is the number of pixels really in the block, so edge
    // blocks divide by 2 or 1 and are not darkened by missing neighbours.
    EXPECT_EQ(plane[0], (10 + 11 + 12 + 12 + 2) / 4);  // 11.25 -> 11
    EXPECT_EQ(plane[1], (50 + 61 + 1) / 2);            // 55.5 -> 56
    EXPECT_EQ(plane[2], (200 + 201 + 1) / 2);          // 200.5 -> 201
    EXPECT_EQ(plane[3], 99);
}

// The chroma size is written out by hand instead of being taken from the code under test, so a
// wrong rounding there shows up. For example, 15 x 9 in 4:2:0 needs chroma planes of 8 x 5, both
// halves rounded up.
struct colour_space_case {
    const char* tag;  // C tag, "" for none
    int w, h;
    int cw, ch;  // chroma plane size, 0 for mono
};

// GoogleTest finds this through the type's namespace and uses it to name the parameter in failure
// output. Without it the struct would be printed as raw bytes.
void PrintTo(const colour_space_case& k, std::ostream* os) { *os << "C" << k.tag << " " << k.w << "x" << k.h; }

class colour_space : public testing::TestWithParam<colour_space_case> {};

// A frame the filter leaves alone comes back byte for byte, for every layout and odd sizes, and
// the header with all its tags is written back unchanged.
TEST_P(colour_space, round_trip_is_exact)
{
    const colour_space_case& k = GetParam();
    std::string dir = scratch_dir();
    // An empty tag leaves the C field out altogether instead of writing a bare C, so that case
    // covers the reader's default layout. Its expected chroma size, 5 x 4 for 9 x 7, is that of
    // 4:2:0.
    std::string header = std::string("YUV4MPEG2 W") + std::to_string(k.w) + " H" + std::to_string(k.h) +
                         " F25:1 Ip A1:1" + (k.tag[0] ? std::string(" C") + k.tag : std::string()) +
                         " XCOLORRANGE=LIMITED";
    // A fixed seed makes the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    bytes in = make_y4m(header, k.w, k.h, k.cw, k.ch, 3, [&](int, int, int, int) { return uint8_t(rng()); });
    write_file(dir + "/in.y4m", in);
    command_outcome r = run({"-q", dir + "/in.y4m", dir + "/out.y4m"}, identity_source());
    ASSERT_EQ(r.exit_code, 0) << r.message;
    bytes out = read_file(dir + "/out.y4m");
    // This holds for 4:4:4 and also for the 1 x 1 case in 4:2:0, whose single block is a single
    // pixel. Mono has a chroma size of 0 and goes on to the second half.
    if (k.cw == k.w && k.ch == k.h) {
        EXPECT_EQ(out, in);  // no subsampling: exact for any content
        return;
    }
    // Subsampled chroma averages its block, so random chroma does not survive; the luma, the header
    // and the chroma of a frame whose blocks are uniform do.
    ASSERT_EQ(out.size(), in.size());
    // The sizes were asserted equal first, so these iterators stay inside both buffers. The extra
    // 1 takes in the newline that ends the header.
    EXPECT_EQ(bytes(out.begin(), out.begin() + header.size() + 1), bytes(in.begin(), in.begin() + header.size() + 1));
    bytes uniform = make_y4m(header, k.w, k.h, k.cw, k.ch, 3, [&](int plane, int n, int r, int c) {
        // Each chroma byte depends on plane, frame, row and column, so swapped planes, shifted
        // rows or mixed-up frames change the result. Plane 1, frame 2, row 3, column 4 gives 37 +
        // 22 + 15 + 12 = 86. On reading, all pixels of a block take its one sample, so the mean
        // written back is that sample.
        return uint8_t(plane == 0 ? rng() : 37 * plane + 11 * n + 5 * r + 3 * c);
    });
    write_file(dir + "/in.y4m", uniform);
    // The second run replaces both files of the first, so the comparison below sees the output for
    // the uniform clip.
    r = run({"-q", dir + "/in.y4m", dir + "/out.y4m"}, identity_source());
    ASSERT_EQ(r.exit_code, 0) << r.message;
    EXPECT_EQ(read_file(dir + "/out.y4m"), uniform);
}

INSTANTIATE_TEST_SUITE_P(all, colour_space,
                         testing::Values(colour_space_case{"420jpeg", 16, 8, 8, 4},
                                         colour_space_case{"420mpeg2", 15, 9, 8, 5},
                                         colour_space_case{"420paldv", 7, 3, 4, 2},
                                         colour_space_case{"420", 1, 1, 1, 1}, colour_space_case{"", 9, 7, 5, 4},
                                         colour_space_case{"422", 13, 5, 7, 5}, colour_space_case{"444", 11, 7, 11, 7},
                                         colour_space_case{"mono", 9, 5, 0, 0}),
                         [](const testing::TestParamInfo<colour_space_case>& p) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them to be unique, hence "none" for the empty tag.
                             // The first case becomes 420jpeg_16x8.
                             return std::string(p.param.tag[0] ? p.param.tag : "none") + "_" +
                                    std::to_string(p.param.w) + "x" + std::to_string(p.param.h);
                         });

// Each FRAME line comes back with its parameters, byte for byte: a mixed-interlacing clip (Im)
// keeps each frame's own I tag, and unknown parameters pass through too.
TEST(y4m_reader, frame_lines_keep_their_parameters)
{
    std::string dir = scratch_dir();
    // A 2 x 2 frame in 4:4:4 holds 12 bytes, which is the length of each payload below. With no
    // subsampling the payload survives exactly, so the whole file can be compared.
    std::string text = "YUV4MPEG2 W2 H2 F30000:1001 Im C444\nFRAME Ixyz XFOO=1\n";
    // Each frame is filled with its own letter, so a frame written out of order or paired with
    // another frame's parameters shows in the comparison.
    text += std::string(12, 'a');
    text += "FRAME\n";
    text += std::string(12, 'b');
    text += "FRAME Ibbp\n";
    text += std::string(12, 'c');
    text += "FRAME Itbp\n";
    text += std::string(12, 'd');
    text += "FRAME Ipbp XSTUFF=x y\n";
    text += std::string(12, 'e');
    write_file(dir + "/in.y4m", bytes(text.begin(), text.end()));
    // Three workers for five frames: the output must keep the input's order, and each frame its
    // own FRAME line, when more than one worker is allowed.
    command_outcome r = run({"-q", "--threads", "3", dir + "/in.y4m", dir + "/out.y4m"}, identity_source());
    ASSERT_EQ(r.exit_code, 0) << r.message;
    EXPECT_EQ(read_file(dir + "/out.y4m"), bytes(text.begin(), text.end()));
}

TEST(y4m_reader, mono_stays_mono_with_zero_chroma_for_the_filter)
{
    video_format f = parse_y4m_header("YUV4MPEG2 W3 H2 Cmono");
    EXPECT_EQ(frame_bytes(f), 6u);
    // The samples include 0 and 255, beyond the nominal 16 to 235 of limited-range luma, and they
    // are to be converted like the others.
    const uint8_t data[6] = {16, 100, 235, 0, 255, 128};
    // Two rows of stride 4 for a width of 3. The 7s are a marker: chroma must be overwritten with
    // 0, not merely left as it was, while the fourth column must keep its 7.
    std::vector<PIXEL_YC> frame(8, PIXEL_YC{7, 7, 7});
    frame_to_host(conversions(), f, data, frame.data(), 4);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(frame[r * 4 + c].y, luma_to_host(data[r * 3 + c]));
            EXPECT_EQ(frame[r * 4 + c].cb, 0);
            EXPECT_EQ(frame[r * 4 + c].cr, 0);
        }
    EXPECT_EQ(frame[3].y, 7);  // the padding column is not touched
}

// Both conversions of every layout against the formulas pixel by pixel, with host values over the
// whole 16-bit range (far outside what a filter returns, where the clamps work) and odd sizes,
// where blocks of one and two samples sit on the edges. Padding columns are neither read nor written.
TEST(pixel_conversion, frames_follow_the_formulas_in_every_layout)
{
    const char* tags[] = {"C420", "C422", "C444", "Cmono"};
    std::mt19937 rng(11);
    for (const char* tag : tags) {
        for (int w : {1, 2, 7, 16, 37}) {
            for (int h : {1, 3, 4}) {
                SCOPED_TRACE(std::string(tag) + " " + std::to_string(w) + "x" + std::to_string(h));
                video_format f =
                    parse_y4m_header("YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " " + tag);
                // A stride different from the width exposes code that steps rows by w. The three
                // spare columns also reveal kernels that read or write past the end of a row.
                const int stride = w + 3;
                // These are shift counts from a pixel position to its chroma sample: 1 halves, 0
                // keeps. 4:2:0 shifts both ways and 4:2:2 only across. Mono gets values too, but
                // it has no chroma samples to address with them.
                const int sx = f.chroma == chroma_layout::c444 ? 0 : 1;
                const int sy = f.chroma == chroma_layout::c420 ? 1 : 0;
                const int cw = chroma_w(f);
                const PIXEL_YC pad{-1, -2, -3};
                std::vector<PIXEL_YC> host(static_cast<size_t>(stride) * h, pad);
                for (int r = 0; r < h; ++r)
                    for (int c = 0; c < w; ++c) {
                        // Elements of a braced list are evaluated left to right, so the three
                        // draws come in a fixed order and the seeded sequence gives the same frame
                        // with any compiler.
                        const int16_t v[3] = {int16_t(rng()), int16_t(rng()), int16_t(rng())};
                        // Half the pixels inside the usual range, so the mean sees varied values.
                        const bool small = rng() & 1;
                        // The remainder keeps the sign of the drawn value, so these pixels lie
                        // within ±4999 for luma and ±2499 for chroma. Fully random 16-bit values
                        // mostly clamp to 0 or 255, and a wrong mean could hide among them.
                        host[r * stride + c] =
                            small ? PIXEL_YC{int16_t(v[0] % 5000), int16_t(v[1] % 2500), int16_t(v[2] % 2500)}
                                  : PIXEL_YC{v[0], v[1], v[2]};
                    }
                // At 8 bits every sample is converted: the input frame is not read.
                bytes data(frame_bytes(f), 0xEE);
                // This one call over the full frame is checked against the formulas first. Its
                // result then serves as the reference for the run in bands further down.
                frame_from_host(conversions(), f, host.data(), host.data(), stride, data.data(), data.data());
                for (int r = 0; r < h; ++r)
                    for (int c = 0; c < w; ++c)
                        ASSERT_EQ(data[r * w + c], luma_from_host(host[r * stride + c].y)) << r << "," << c;
                if (cw > 0) {
                    const int ch = chroma_h(f);
                    for (int plane = 0; plane < 2; ++plane)
                        for (int br = 0; br < ch; ++br)
                            for (int bc = 0; bc < cw; ++bc) {
                                int sum = 0, n = 0;
                                // The block is cut off at the frame's edge. With w = 7, block
                                // column 3 covers columns 6 up to min(7, 8) = 7, which is one
                                // pixel, and n counts what is really there.
                                for (int r = br << sy; r < std::min(h, (br + 1) << sy); ++r)
                                    for (int c = bc << sx; c < std::min(w, (bc + 1) << sx); ++c, ++n) {
                                        const PIXEL_YC& p = host[r * stride + c];
                                        // Each pixel is converted to 8 bits and clamped before it
                                        // is added. Averaging host values first and converting
                                        // once would give other results when some of them lie out
                                        // of range, so kernels must keep this order.
                                        sum += chroma_from_host(plane == 0 ? p.cb : p.cr);
                                    }
                                // n is at least 1, because the chroma size is rounded up just far
                                // enough to cover the last pixel.
                                const int mean = (sum + n / 2) / n;
                                // The planes follow one another without gaps. For 7 x 3 in 4:2:0,
                                // with chroma planes of 4 x 2, plane 1, row 1, column 2 is at 21 +
                                // (1 * 2 + 1) * 4 + 2 = 35 of 37 bytes.
                                ASSERT_EQ(data[w * h + (plane * ch + br) * cw + bc], mean)
                                    << plane << " " << br << "," << bc;
                            }
                }
                // The same bytes a band of block rows at a time from the top, as rows are finished,
                // each band reading only the rows it is said to read: the rows below are
                // poisoned until their band comes.
                {
                    const int blocks = output_block_rows(f);
                    // Converting all block rows must account for every pixel row, including the
                    // last one of an odd height, which fills a block row only partly.
                    ASSERT_EQ(output_rows_read(f, blocks), h);
                    bytes pieces(frame_bytes(f), 0xEE);
                    // The poison value is far above the luma for 255 and clamps there, so a row
                    // read too early would put wrong bytes into the output or into a chroma mean.
                    std::vector<PIXEL_YC> seen(host.size(), PIXEL_YC{12345, 12345, 12345});
                    for (int from = 0; from < blocks;) {
                        // Bands are one or two block rows high, drawn at random, and the last is
                        // cut to what remains. Each band advances by at least one row, so the loop
                        // ends.
                        const int to = std::min(blocks, from + 1 + static_cast<int>(rng() % 2));
                        const int rows = output_rows_read(f, to);
                        // Copies from the top down to the last row this band may read. Earlier
                        // rows are copied again unchanged, and the rows beyond keep the poison.
                        std::copy(host.begin(), host.begin() + static_cast<ptrdiff_t>(rows) * stride, seen.begin());
                        frame_rows_from_host(conversions(), f, seen.data(), seen.data(), stride, pieces.data(),
                                             pieces.data(), from, to);
                        from = to;
                    }
                    // How the frame is divided into bands must not matter: the pieces together
                    // equal the single call, byte for byte. Bytes left out by every band would
                    // still hold the 0xEE fill.
                    ASSERT_EQ(pieces, data);
                }
                // Random 8-bit frame bytes into the host frame: each pixel takes its block's chroma.
                // The luma plane made on the way holds every pixel's luma.
                for (uint8_t& b : data) b = uint8_t(rng());
                std::vector<PIXEL_YC> back(host.size(), pad);
                // As with the pad pixels, the -5 marks the spare columns of the luma plane, which
                // has the same stride as the host frame.
                std::vector<int16_t> lumas(host.size(), -5);
                // The last argument asks for the separate luma plane and is optional; the mono
                // test above calls the function without it.
                frame_to_host(conversions(), f, data.data(), back.data(), stride, lumas.data());
                for (int r = 0; r < h; ++r) {
                    for (int c = w; c < stride; ++c) ASSERT_EQ(lumas[r * stride + c], -5);
                    for (int c = 0; c < w; ++c) {
                        const PIXEL_YC& p = back[r * stride + c];
                        ASSERT_EQ(lumas[r * stride + c], p.y);
                        ASSERT_EQ(p.y, luma_to_host(data[r * w + c]));
                        // For 7 x 3 in 4:2:0, the pixel at row 2, column 5 uses 21 + 1 * 4 + 2 =
                        // 27 in Cb, and its Cr sample lies one plane of 8 bytes later, at 35.
                        const size_t ci = static_cast<size_t>(w) * h + (r >> sy) * cw + (c >> sx);
                        // In mono the index points past the data, so the test of cw must come
                        // before the access: the conditional evaluates just the arm it selects.
                        ASSERT_EQ(p.cb, cw > 0 ? chroma_to_host(data[ci]) : 0);
                        ASSERT_EQ(p.cr, cw > 0 ? chroma_to_host(data[ci + static_cast<size_t>(cw) * chroma_h(f)]) : 0);
                    }
                    for (int c = w; c < stride; ++c) ASSERT_EQ(back[r * stride + c], pad);
                }
            }
        }
    }
}

struct bad_input_case {
    const char* name;
    // A std::string and not a C string, because some inputs contain NUL bytes.
    std::string input;  // written to in.y4m
    std::vector<std::string> extra_args;
    int exit_code;
    const char* message;  // a part of the one-line message
};

void PrintTo(const bad_input_case& k, std::ostream* os) { *os << k.name; }

// The payload length is the caller's choice and is not checked against a header. Giving fewer
// bytes than the frame size is how the truncated cases are made.
std::string frame_of(size_t n, char fill) { return "FRAME\n" + std::string(n, fill); }

class bad_input : public testing::TestWithParam<bad_input_case> {};

TEST_P(bad_input, gets_its_own_message_and_exit_code)
{
    const bad_input_case& k = GetParam();
    std::string dir = scratch_dir();
    write_file(dir + "/in.y4m", bytes(k.input.begin(), k.input.end()));
    // Options are put before the two paths, so a case can add a value option such as --max-w 3
    // without disturbing which arguments are input and output.
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), k.extra_args.begin(), k.extra_args.end());
    args.push_back(dir + "/in.y4m");
    args.push_back(dir + "/out.y4m");
    command_outcome r = run(args, identity_source());
    EXPECT_EQ(r.exit_code, k.exit_code);
    EXPECT_NE(r.message.find(k.message), std::string::npos) << r.message;
    // Header text quoted in a message must be escaped, so that a NUL or carriage return from the
    // input does not reach the terminal. The ch >= 0 test lets bytes of 0x80 and above pass where
    // char is signed, since they are negative there and may belong to UTF-8 text.
    EXPECT_TRUE(std::none_of(r.message.begin(), r.message.end(), [](char ch) { return ch >= 0 && ch < 0x20; }))
        << "control bytes in the message";
}

// 12 bytes are 8 of luma plus two chroma planes of 2 x 1. On its own this is a complete header
// with no frames after it.
const std::string good = "YUV4MPEG2 W4 H2 C420jpeg\n";  // frames of 12 bytes

// Lengths that matter: nul_in_width passes 18 explicitly, as the constructor would otherwise stop
// at the NUL. C420p10 has 12 samples of two bytes, so 24 a frame. A raw 4 x 2 frame has 6 bytes a
// pixel, 48 in all, and 55 bytes leave 7 for frame 1. Frames count from 0. Faults of the stream
// exit with 1, while max_w_too_small exits with 2, because there an option is at fault, even
// though the header must be read to notice it.
INSTANTIATE_TEST_SUITE_P(
    errors, bad_input,
    testing::Values(
        bad_input_case{"empty",
                       "",
                       {},
                       1,
                       "input is empty: not even a Y4M header arrived; a program feeding it may have failed (see its "
                       "message above; for more than 8 bits ffmpeg's Y4M needs -strict -1)"},
        bad_input_case{"not_y4m",
                       "RIFF....AVI LIST\n",
                       {},
                       1,
                       "not a Y4M stream (it does not start with YUV4MPEG2); let ffmpeg read it and make Y4M of it: "
                       "ffmpeg -i capture.avi -f yuv4mpegpipe - | quillfen - OUT"},
        bad_input_case{"full_range",
                       "YUV4MPEG2 W4 H2 C420jpeg XCOLORRANGE=FULL\n" + frame_of(12, 'a'),
                       {},
                       1,
                       "input is full range (XCOLORRANGE=FULL), and the filter takes limited-range video as captures "
                       "are: convert it first with ffmpeg -vf scale=out_range=limited"},
        bad_input_case{"full_range_lower_case", "YUV4MPEG2 W4 H2 Xcolorrange=full\n", {}, 1, "full range"},
        bad_input_case{"high_definition",
                       "YUV4MPEG2 W1920 H1080 C420jpeg\n",
                       {},
                       1,
                       "frames of 1920 x 1080 are not NTSC standard definition"},
        bad_input_case{"truncated_header", "YUV4MPEG2 W4 H2", {}, 1, "truncated Y4M header"},
        bad_input_case{
            "header_too_long", "YUV4MPEG2 W4 H2 X" + std::string(5000, 'x') + "\n", {}, 1, "longer than 4096"},
        bad_input_case{"bad_width", "YUV4MPEG2 W4a H2\n", {}, 1, "bad width 'W4a'"},
        bad_input_case{"nul_in_width", std::string("YUV4MPEG2 W4\0x H2\n", 18), {}, 1, "bad width 'W4\\x00x'"},
        bad_input_case{"crlf_header", "YUV4MPEG2 W4 H2 C420jpeg\r\n", {}, 1, "colour space 'C420jpeg\\r'"},
        bad_input_case{"zero_bytes", std::string(20000, '\0'), {}, 1, "not a Y4M stream"},
        bad_input_case{"zero_height", "YUV4MPEG2 W4 H0\n", {}, 1, "bad height"},
        bad_input_case{"no_size", "YUV4MPEG2 F25:1\n", {}, 1, "(W) or height (H) is missing"},
        bad_input_case{"double_space", "YUV4MPEG2 W4  H2\n", {}, 1, "empty field"},
        bad_input_case{"colour_space", "YUV4MPEG2 W4 H2 C410\n", {}, 1, "unsupported colour space 'C410'"},
        bad_input_case{"depth_too_deep", "YUV4MPEG2 W4 H2 C420p17\n", {}, 1, "unsupported colour space 'C420p17'"},
        bad_input_case{"depth_8_as_p", "YUV4MPEG2 W4 H2 C422p8\n", {}, 1, "unsupported colour space 'C422p8'"},
        bad_input_case{"alpha", "YUV4MPEG2 W4 H2 C444alpha\n", {}, 1, "alpha plane (C444alpha)"},
        bad_input_case{"too_wide",
                       "YUV4MPEG2 W721 H480\n",
                       {},
                       1,
                       "input: frames of 721 x 480 are larger than the filter takes (720 x 480): crop them first"},
        bad_input_case{"too_high", "YUV4MPEG2 W720 H481\n", {}, 1, "frames of 720 x 481"},
        bad_input_case{"d1_ntsc",
                       "YUV4MPEG2 W720 H486 C422p10\n",
                       {},
                       1,
                       "keep the field order, e.g. ffmpeg -vf crop=720:480:0:4 (720 x 486 is the usual D1 NTSC size)"},
        bad_input_case{
            "pal", "YUV4MPEG2 W720 H576 C420jpeg\n", {}, 1, "720 x 576 are PAL video, which the filter is not made for"},
        bad_input_case{"raw_too_big", "", {"--raw", "800x600"}, 1, "frames of 800 x 600"},
        bad_input_case{"raw_given_y4m",
                       good + frame_of(12, 'a'),
                       {"--raw", "4x2"},
                       1,
                       "input begins with a Y4M header (YUV4MPEG2 ...): drop --raw"},
        bad_input_case{"deep_short_frame",
                       "YUV4MPEG2 W4 H2 C420p10\n" + frame_of(24, 'a') + frame_of(23, 'b'),
                       {},
                       1,
                       "frame 1 is truncated: 23 of its 24 bytes"},
        bad_input_case{"short_frame",
                       good + frame_of(12, 'a') + frame_of(5, 'b'),
                       {},
                       1,
                       "frame 1 is truncated: 5 of its 12 bytes"},
        bad_input_case{"cut_frame_line",
                       good + frame_of(12, 'a') + "FRA",
                       {},
                       1,
                       "frame 1 is truncated: the input ends inside its FRAME line"},
        bad_input_case{
            "no_frame_line", good + frame_of(12, 'a') + "JUNK\n", {}, 1, "frame 1 does not start with a FRAME line"},
        bad_input_case{"raw_short_frame",
                       std::string(4 * 2 * 6 + 7, 'r'),
                       {"--raw", "4x2"},
                       1,
                       "frame 1 is truncated: 7 of its 48 bytes"},
        bad_input_case{"max_w_too_small", good, {"--max-w", "3"}, 2, "--max-w 3 is smaller than the frame width 4"},
        bad_input_case{
            "preview_past_end", good + frame_of(12, 'a'), {"--preview", "1:p.png"}, 1, "frame 1 is past the end"}),
    [](const testing::TestParamInfo<bad_input_case>& p) { return std::string(p.param.name); });

// A plain TEST is registered as bad_input, whereas the parameterised cases run as
// errors/bad_input, so a test filter has to name them separately.
TEST(bad_input, frames_before_a_truncated_one_are_written)
{
    std::string dir = scratch_dir();
    std::string text = good + frame_of(12, 'a') + frame_of(12, 'b') + frame_of(3, 'c');
    write_file(dir + "/in.y4m", bytes(text.begin(), text.end()));
    command_outcome r = run({"-q", dir + "/in.y4m", dir + "/out.y4m"}, identity_source());
    EXPECT_EQ(r.exit_code, 1);
    // Frames 0 and 1 are complete and must reach the file even though the run exits with 1. The
    // three bytes of frame 2 must not appear.
    std::string expect = good + frame_of(12, 'a') + frame_of(12, 'b');
    EXPECT_EQ(read_file(dir + "/out.y4m"), bytes(expect.begin(), expect.end()));
}

TEST(bad_input, files_and_output_problems)
{
    std::string dir = scratch_dir();
    // A header with no frames is enough here, since these runs are to be refused before any frame
    // is needed. in1.y4m has exactly one frame, for the case that depends on the clip's length.
    write_file(dir + "/in.y4m", bytes(good.begin(), good.end()));
    const std::string one = good + frame_of(12, 'a');
    write_file(dir + "/in1.y4m", bytes(one.begin(), one.end()));
    write_file(dir + "/old.png", bytes{'o', 'l', 'd'});
    // Paths such as /./in.y4m spell the same file differently, so comparing the strings would miss
    // them. The cases share one folder, and several name new.y4m or p.png without being allowed to
    // leave it behind. A new case that succeeds in writing either would break the checks after the
    // loop.
    struct {
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    } cases[] = {
        {{dir + "/missing.y4m", dir + "/out.y4m"}, 1, "cannot open input '"},
        {{dir, dir + "/out.y4m"}, 1, "it is a directory"},
        {{dir + "/in.y4m", dir + "/no/such/dir/out.y4m"}, 1, "cannot open output '"},
        {{dir + "/in.y4m", dir + "/./in.y4m"}, 1, "is the input file"},
        {{"--preview", "0:" + dir + "/in.y4m", dir + "/in.y4m", dir + "/out.y4m"},
         1,
         "is the input file; write the picture"},
        {{"--preview", "0:" + dir + "/new.y4m", dir + "/in.y4m", dir + "/./new.y4m"},
         1,
         "is the output file; write the picture"},
        // The picture's path is tried before anything is filtered.
        {{"--preview", "0:" + dir + "/no/such/dir/p.png", dir + "/in.y4m", dir + "/new.y4m"},
         1,
         "--preview: cannot write '"},
        {{"--preview", "0:" + dir, dir + "/in.y4m", dir + "/new.y4m"}, 1, "--preview: cannot write '"},
        // A frame beyond a clip of known length (one frame here) is refused before filtering too.
        {{"--preview", "1:" + dir + "/p.png", dir + "/in1.y4m", dir + "/new.y4m"},
         1,
         "frame 1 is past the end of the clip (1 frames"},
        // Trying the path changes nothing: an existing picture keeps its bytes, a new one is not left behind.
        {{"--preview", "0:" + dir + "/old.png", dir + "/missing.y4m", dir + "/new.y4m"}, 1, "cannot open input '"},
        {{"--preview", "0:" + dir + "/p.png", dir + "/missing.y4m", dir + "/new.y4m"}, 1, "cannot open input '"},
    };
    for (const auto& k : cases) {
        command_outcome r = run(k.args, identity_source());
        // Each case has at least two arguments, so args[1] exists. In the --preview cases it is
        // the N:FILE value.
        EXPECT_EQ(r.exit_code, k.exit_code) << k.args[1];
        EXPECT_NE(r.message.find(k.message), std::string::npos) << r.message;
    }
    // The refused same-file runs did not truncate the input or make the output.
    EXPECT_EQ(read_file(dir + "/in.y4m").size(), good.size());
    // Covers all the cases that named new.y4m at once, whether as the output or as the picture.
    EXPECT_FALSE(std::filesystem::exists(dir + "/new.y4m"));
    EXPECT_EQ(read_file(dir + "/old.png"), (bytes{'o', 'l', 'd'}));
    EXPECT_FALSE(std::filesystem::exists(dir + "/p.png"));
    // A refused frame size writes nothing at all.
    std::string big = "YUV4MPEG2 W1280 H720\n";
    write_file(dir + "/big.y4m", bytes(big.begin(), big.end()));
    // The header alone decides this: no frame follows it, and the run must fail before the output
    // is created.
    EXPECT_EQ(run({dir + "/big.y4m", dir + "/big-out.y4m"}, identity_source()).exit_code, 1);
    EXPECT_FALSE(std::filesystem::exists(dir + "/big-out.y4m"));
}

// quillfen writes Y4M only: an output named for a container is refused before anything is read or
// made, with the pipe that writes that file; names that say nothing of a container are taken.
TEST(bad_input, an_output_named_for_a_container_is_refused)
{
    std::string dir = scratch_dir();
    const std::string one = good + frame_of(12, 'a');
    write_file(dir + "/in.y4m", bytes(one.begin(), one.end()));
    // The names show the rule: letter case is ignored (CLEAN.MP4), and only an extension of the
    // last path component counts. So mkv without a dot and clean inside the folder a.mkv are both
    // written.
    const struct {
        const char* name;
        const char* container;  // nullptr: written
    } cases[] = {{"clean.mkv", "Matroska"},  {"CLEAN.MP4", "MP4"},    {"a.b/clean.avi", "AVI"},
                 {"clean.mov", "QuickTime"}, {"clean.mxf", "MXF"},    {"clean.ts", "MPEG-TS"},
                 {"clean.y4m", nullptr},     {"clean", nullptr},      {"clean.yuv", nullptr},
                 {"mkv", nullptr},           {"a.mkv/clean", nullptr}};
    // The folders must exist, or a.mkv/clean would fail because it cannot be opened and would say
    // nothing about how its name is judged.
    std::filesystem::create_directories(dir + "/a.b");
    std::filesystem::create_directories(dir + "/a.mkv");
    for (const auto& k : cases) {
        const std::string out = dir + "/" + k.name;
        command_outcome r = run({"-q", dir + "/in.y4m", out}, identity_source());
        if (k.container == nullptr) {
            EXPECT_EQ(r.exit_code, 0) << k.name << ": " << r.message;
            // The filter changes nothing, so a written file has the size of the input: header,
            // FRAME line and 12 bytes.
            EXPECT_EQ(read_file(out).size(), one.size()) << k.name;
            continue;
        }
        // Status 2 is the one for wrong usage: the command line is at fault here, not the stream.
        EXPECT_EQ(r.exit_code, 2) << k.name;
        EXPECT_EQ(r.message, "output '" + out + "' names a " + k.container +
                                 " file, but quillfen writes Y4M only: pipe it into ffmpeg, e.g. quillfen IN - | "
                                 "ffmpeg -i - -c:v ffv1 '" +
                                 out + "' (or write out.y4m)");
        EXPECT_FALSE(std::filesystem::exists(out)) << k.name;
    }
}

TEST(usage, errors_name_the_option_and_exit_2)
{
    // The names x and y stand for files that need not exist. The arguments are to be judged before
    // anything is opened, which would otherwise end in status 1. Values are tried both as a
    // separate argument and after an equals sign.
    struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--a", "11", "x", "y"}, "--a takes a whole number from 0 to 10, not '11'"},
        {{"--scene-change-count", "-1", "x", "y"}, "--scene-change-count takes a whole number from 0 to 10, not '-1'"},
        {{"--vertical-b=abc", "x", "y"}, "--vertical-b takes a whole number from 0 to 10, not 'abc'"},
        {{"x", "y", "--horizontal"}, "--horizontal needs a value: a whole number from 0 to 10"},
        {{"--sharpen", "x", "y"}, "unknown option --sharpen"},
        {{"--check=1", "x", "y"}, "--check takes no value"},
        {{"--threads", "0", "x", "y"}, "--threads takes a whole number from 1 to 64"},
        {{"--raw", "12by4", "x", "y"}, "--raw takes the frame size as WxH"},
        {{"--preview", "frame.png", "x", "y"}, "--preview takes a frame number and a file"},
        {{"x"}, "missing OUTPUT"},
        {{}, "missing INPUT and OUTPUT"},
        {{"x", "y", "z"}, "too many arguments: 'z'"},
        {{"demo", "a", "b"}, "demo takes at most one folder"},
    };
    for (const auto& k : cases) {
        command_outcome r = run(k.args, identity_source());
        EXPECT_EQ(r.exit_code, 2) << k.message;
        EXPECT_NE(r.message.find(k.message), std::string::npos) << r.message;
    }
}

TEST(usage, settings_reach_the_filter_object)
{
    // The levels are all different, so two settings stored in each other's place are noticed. Both
    // ways of giving a value, --a 0 and --b=1, are used.
    cli_options o = parse_options({"--a",
                                   "0",
                                   "--b=1",
                                   "--c",
                                   "2",
                                   "--j",
                                   "3",
                                   "--vertical-a",
                                   "4",
                                   "--vertical-b",
                                   "6",
                                   "--horizontal",
                                   "7",
                                   "--scene-change-count",
                                   "10",
                                   "--no-vertical",
                                   "--no-scene-change",
                                   "--check",
                                   "in",
                                   "out"});
    // In the order of the settings table. The first eight are the levels given above. The last
    // four are switches: the two zeros come from the --no- options, and of the two ones, one comes
    // from --check and the other is a switch left at its default.
    const int32_t want[setting_count] = {0, 1, 2, 3, 4, 6, 7, 10, 0, 1, 0, 1};
    const quillfen_settings defaults = default_settings();
    // A lone dash must be taken as a path and not as an option. With no options given, every
    // setting has to equal its default.
    cli_options d = parse_options({"-", "-"});
    for (int32_t i = 0; i < setting_count; ++i) {
        const setting_description& s = setting_descriptions[i];
        // The table holds a pointer to member for each setting, so this loop reaches all the
        // fields without naming them. A setting added to the table also needs a value in want.
        EXPECT_EQ(o.settings.*s.member, want[i]) << s.name;
        EXPECT_EQ(d.settings.*s.member, defaults.*s.member) << s.name;
    }
    EXPECT_EQ(d.input, "-");
    EXPECT_EQ(d.output, "-");
}

// Display columns of a line of UTF-8: one a character, two for the wide East Asian ones.
size_t display_columns(const std::string& line)
{
    size_t columns = 0;
    // The loop header has no step, because i advances by the length of the character just read.
    // That keeps it on lead bytes, provided the text is valid UTF-8.
    for (size_t i = 0; i < line.size();) {
        // Where char is signed, bytes of 0x80 and above are negative and would pass as ASCII in
        // the comparison below.
        const unsigned char lead = static_cast<unsigned char>(line[i]);
        const size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The letter é (C3 A9) takes two bytes and one column, while a kana such as U+3042 (E3 81
        // 82) takes three bytes and two columns. Four-byte characters count as one column.
        columns += bytes == 3 && lead >= 0xE3 && lead <= 0xE9 ? 2 : 1;  // U+3000 .. U+9FFF
        i += bytes;
    }
    return columns;
}

TEST(usage, help_fits_80_columns_and_lists_every_setting_from_the_table)
{
    const std::string help = help_text();
    const std::string all = help_text(true);
    for (const std::string* text : {&help, &all}) {
        size_t from = 0;
        // The step moves from past the newline first and then searches from there; the comma keeps
        // that order. After the last newline, from is one past it, which equals the text's size
        // exactly when nothing follows.
        for (size_t end = text->find('\n'); end != std::string::npos; from = end + 1, end = text->find('\n', from)) {
            const std::string line = text->substr(from, end - from);
            EXPECT_LE(display_columns(line), 80u) << line;
        }
        EXPECT_EQ(from, text->size()) << "the text ends with a newline";
    }
    for (const setting_description& d : setting_descriptions) {
        // The spaces on both sides make this match a whole option in the list and not the
        // beginning of a longer one. Levels show an N for their value, and switches have none.
        const std::string option = std::string("  ") + d.flag + (d.kind == setting_kind::level ? " N " : " ");
        const size_t at = help.find(option);
        // This has to stop the test, because substr throws when it is given npos as its start.
        ASSERT_NE(at, std::string::npos) << d.flag;
        const std::string line = help.substr(at, help.find('\n', at) - at);
        EXPECT_NE(line.find(d.meaning), std::string::npos) << line;
    }
    // The options for comparing builds are in --help-all only.
    for (const char* developer : {"--max-w N", "--plugin FILE.auf", "--stack-skew N", "--plain"}) {
        EXPECT_EQ(help.find(developer), std::string::npos) << developer;
        EXPECT_NE(all.find(developer), std::string::npos) << developer;
    }
    EXPECT_EQ(parse_options({"--help-all"}).help_all, true);
    for (const char* other :
         {"--raw WxH", "--preview N:FILE.png", "--threads N", "--cpu SET", "--cpu-info", "--quiet", "--version"})
        EXPECT_NE(help.find(other), std::string::npos) << other;
    // The --check display's legend: every colour it uses, and the exit statuses of an interrupt.
    for (const char* legend : {"grey:", "blue:", "red:", "its own colours:", "130 after", "143 after SIGTERM",
                               "141 when the program reading the output"})
        EXPECT_NE(help.find(legend), std::string::npos) << legend;
}

TEST(usage, default_workers_leave_one_processor_in_ten_for_reading_and_writing)
{
    // The pairs follow n - n / 10 in whole numbers, kept within 1 to 64: 9 - 0 = 9, 32 - 3 = 29,
    // 64 - 6 = 58. For 72 the result 65 is cut to 64, and 0 processors still give one worker.
    const int cases[][2] = {{0, 1}, {1, 1}, {2, 2}, {9, 9}, {10, 9}, {15, 14}, {32, 29}, {64, 58}, {72, 64}, {200, 64}};
    for (const auto& c : cases) EXPECT_EQ(workers_for_processors(c[0]), c[1]) << c[0] << " processors";
}

// Run on one processor (as under taskset), the command starts one worker, not one per processor of
// the machine.
TEST(usage, default_workers_count_only_the_processors_the_process_may_use)
{
#if defined(__linux__)
    cpu_set_t all;
    // The current mask is kept so that it can be put back. Tests that run later in this process
    // would otherwise be held to one processor.
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    // Takes the first processor that is allowed, since number 0 may be outside the mask, for
    // example in a container.
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // The results are stored now and compared after the mask is restored, so a failed comparison
    // cannot leave the restriction in place.
    const int processors = usable_processors();
    const int workers = default_thread_count();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(processors, 1);
    EXPECT_EQ(workers, 1);
    // Checks that the count follows the mask back up, so it must not be remembered from the first
    // call.
    EXPECT_EQ(usable_processors(), CPU_COUNT(&all));
#elif defined(_WIN32)
    DWORD_PTR all = 0;
    DWORD_PTR system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &all, &system));
    // ~all + 1 is the two's complement negative, and the AND with it leaves the lowest set bit:
    // 1100 gives 0100. That is one processor the process is allowed to use.
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), all & (~all + 1)));
    const int processors = usable_processors();
    const int workers = default_thread_count();
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), all));
    EXPECT_EQ(processors, 1);
    EXPECT_EQ(workers, 1);
    EXPECT_EQ(usable_processors(), __builtin_popcountll(static_cast<unsigned long long>(all)));
#else
    GTEST_SKIP() << "no way to set the affinity here";
#endif
}

// Random damage to a small valid stream: the reader must end every run with success or a one-line
// error, never a crash (the sanitizer build checks the memory accesses). Seeded, so replayable.
TEST(y4m_fuzz, damaged_streams_fail_cleanly)
{
    std::string dir = scratch_dir();
    std::mt19937 rng(20240611);
    // Three frames of 36 bytes each, 24 of luma and two chroma planes of 6. The stream is small,
    // so random positions hit the header and the FRAME lines often and not just the samples.
    const bytes base = make_y4m("YUV4MPEG2 W6 H4 F25:1 C420mpeg2", 6, 4, 3, 2, 3,
                                [](int p, int n, int r, int c) { return uint8_t(p * 50 + n * 7 + r * 3 + c); });
    const std::string in = dir + "/in.y4m";
    const std::string out = dir + "/out.y4m";
    // Fragments of valid syntax inserted at random places get further into the parser than random
    // bytes do, such as a second width, another colour space or an early FRAME.
    const char* tokens[] = {" W", " H",   " C", "420p12",  "mono", "FRAME",  "\n",    " ",
                            "0",  "9999", "x",  "FRAME X", "411",  "422p10", "mono16"};
    for (int iter = 0; iter < 400; ++iter) {
        bytes b = base;
        int edits = 1 + static_cast<int>(rng() % 4);
        // An earlier edit may have cut the stream to nothing, and the remainder by b.size() below
        // would then divide by zero.
        for (int e = 0; e < edits && !b.empty(); ++e) {
            size_t at = rng() % b.size();
            switch (rng() % 4) {
                case 0: b[at] = static_cast<uint8_t>(rng()); break;
                case 1: b.resize(at); break;
                case 2:
                    // Removes one to eight bytes, stopping at the end. With 100 bytes, at = 98 and
                    // a draw of 5, the end 104 is cut to 100 and two bytes go.
                    b.erase(b.begin() + static_cast<long>(at),
                            b.begin() + static_cast<long>(std::min(b.size(), at + 1 + rng() % 8)));
                    break;
                default: {
                    const char* t = tokens[rng() % (sizeof tokens / sizeof tokens[0])];
                    b.insert(b.begin() + static_cast<long>(at), t, t + std::strlen(t));
                }
            }
        }
        write_file(in, b);
        command_outcome r = run({"-q", "--threads", "2", in, out}, identity_source());
        // Status 2 is not accepted, since the command line is valid in each run. The assertion
        // stops at the first failure, and the iteration number with the fixed seed identifies the
        // damaged stream.
        ASSERT_TRUE(r.exit_code == 0 || (r.exit_code == 1 && !r.message.empty()))
            << "iteration " << iter << ": " << r.exit_code << " " << r.message;
    }
}

TEST(frame_size, the_message_names_the_size_the_limit_and_an_ffmpeg_crop_that_fits)
{
    // Sets just the size and the layout; the remaining fields keep what video_format gives them.
    // An empty result means that the size is accepted.
    auto problem = [](int w, int h, chroma_layout c = chroma_layout::c420) {
        video_format f;
        f.w = w;
        f.h = h;
        f.chroma = c;
        return frame_size_problem(f);
    };
    EXPECT_EQ(problem(720, 480), "");
    EXPECT_EQ(problem(1, 1), "");
    // Six lines are too many. The crop takes 4 from the top and leaves 2 to go at the bottom,
    // because half of six, 3, is odd and would swap the fields.
    EXPECT_EQ(
        problem(720, 486),
        "frames of 720 x 486 are larger than the filter takes (720 x 480): crop them first, taking an even number of "
        "lines off the top to keep the field order, e.g. ffmpeg -vf crop=720:480:0:4 (720 x 486 is the usual D1 NTSC "
        "size)");
    // The surplus is split evenly where the layout allows it: 768 x 512 gives 48 / 2 = 24 and 32 /
    // 2 = 16. A surplus of one column or line gives an offset of 0, so it comes off the far side.
    // In 4:1:1, a width of 732 has half its surplus at 6, which goes down to 4.
    const struct {
        int w, h;
        chroma_layout c;
        const char* crop;
    } crops[] = {
        {768, 512, chroma_layout::c420, "crop=720:480:24:16"},
        {721, 480, chroma_layout::c444, "crop=720:480:0:0"},
        {720, 481, chroma_layout::mono, "crop=720:480:0:0"},
        {724, 480, chroma_layout::c422, "crop=720:480:2:0"},
        // 4:1:1 keeps whole chroma samples: its left edge is a multiple of 4.
        {724, 480, chroma_layout::c411, "crop=720:480:0:0"},
        {732, 486, chroma_layout::c411, "crop=720:480:4:4"},
    };
    for (const auto& k : crops)
        EXPECT_NE(problem(k.w, k.h, k.c).find(k.crop), std::string::npos) << problem(k.w, k.h, k.c);
    // Well past any capture's size, a frame is called what it is instead of being given a crop.
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{1280, 720}, std::pair{769, 480}, std::pair{720, 577}}) {
        // 769 x 480 is one column wider than the 768 that still gets a crop above, and 720 x 577
        // is one line past the PAL size, which has its own message. Both mark where the advice
        // changes.
        const std::string m = problem(w, h);
        EXPECT_EQ(m, "frames of " + std::to_string(w) + " x " + std::to_string(h) +
                         " are not NTSC standard definition: the filter is made for composite captures of 720 x 480 "
                         "or smaller; filter the capture at its own size, before it is scaled up");
    }
    EXPECT_EQ(
        problem(720, 576),
        "frames of 720 x 576 are PAL video, which the filter is not made for: it takes NTSC frames up to 720 x 480");
}

}  // namespace

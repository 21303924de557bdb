// Video streams the command reads and writes: Y4M with planes of 8 to 16 bits, and raw frames of
// the host's own pixel format; conversion between their frames and the host's PIXEL_YC frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/stream_io.h"
#include "frames/frame_conversion.h"
#include "frames/sample_formulas.h"
#include "core/quillfen_core.h"
#include "host/pixel.h"

struct video_format {
    bool raw = false;  // raw PIXEL_YC frames instead of Y4M
    int w = 0;
    int h = 0;
    chroma_layout chroma = chroma_layout::c420;
    int bits = 8;
    std::string header_line;  // Y4M: the stream header as read, without its newline; written back as is
};

// The frame's samples as the conversions take them (Y4M only).
sample_format samples_of(const video_format& f);

// Longest Y4M header or FRAME line accepted.
constexpr size_t max_y4m_line = 4096;

int chroma_w(const video_format& f);  // 0 for mono; odd sizes round up
int chroma_h(const video_format& f);
// Bytes of one frame's pixel data (no FRAME line).
size_t frame_bytes(const video_format& f);

// Parses a Y4M stream header line (without its newline). Fails with a message on anything it
// does not accept: bad magic, bad tokens, missing or bad size, unsupported colour spaces.
video_format parse_y4m_header(const std::string& line);
// Reads and parses the header from the stream.
video_format read_y4m_header(byte_reader& r);
// A whole number of one to nine decimal digits, nothing else.
bool parse_decimal(const std::string& text, int& value);
// Parses "WxH" for raw input.
bool parse_frame_size(const std::string& text, int& w, int& h);
// Empty when the filter takes f's frames; else a one-line message naming the size and the limit
// and saying how to crop (an ffmpeg crop that keeps the field order and whole chroma samples) or,
// for 576 lines, that it is PAL.
std::string frame_size_problem(const video_format& f);
// Refuses frames the filter would not process with that message.
void check_frame_size(const video_format& f);

enum class frame_read { frame, end, interrupted };
// Reads frame index's bytes into data (resized to frame_bytes) and, for Y4M, its FRAME line with
// its newline into line (kept for the output). end only at a frame boundary; a short frame or a
// bad FRAME line fails with its own message, and so does raw input that begins with a Y4M header.
frame_read read_frame(byte_reader& r, const video_format& f, int index, std::vector<uint8_t>& data, std::string& line);

void write_stream_header(byte_writer& w, const video_format& f);
// A frame with a plain FRAME line (Y4M), or its bytes alone (raw).
void write_frame(byte_writer& w, const video_format& f, const std::vector<uint8_t>& data);

// Frame bytes of format f to a host frame of h rows with row stride max_w (columns from w on are
// left as they are). Subsampled chroma is replicated over its block; mono gives chroma 0. Where
// lumas is not null it gets the frame's lumas as a plane of their own, row r from r * max_w on
// (columns from w on left as they are), each row as the row is converted. The conversions run the
// row kernels of cx, which the caller took when it started.
void frame_to_host(const conversion_context& cx, const video_format& f, const uint8_t* data, PIXEL_YC* dst, int max_w,
                   int16_t* lumas = nullptr);
// A host frame back to frame bytes: result is what the filter made of input_pixels, which
// frame_to_host made of input_data. A sample whose pixels the filter left alone comes back as it
// is in input_data; subsampled chroma is the rounded mean of the block's converted values. Raw
// frames are the result's pixels (input_pixels and input_data are not read).
void frame_from_host(const conversion_context& cx, const video_format& f, const PIXEL_YC* result,
                     const PIXEL_YC* input_pixels, int max_w, const uint8_t* input_data, uint8_t* data);
// The same a band at a time: the frame's bytes fall into block rows, pairs of pixel rows where the
// chroma is halved vertically (the last of an odd height holds one) and single rows otherwise.
// frame_from_host converts block rows 0 .. output_block_rows(f) - 1; frame_rows_from_host converts
// from .. to - 1 only, which read pixel rows up to output_rows_read(f, to) - 1.
int output_block_rows(const video_format& f);
int output_rows_read(const video_format& f, int blocks);
void frame_rows_from_host(const conversion_context& cx, const video_format& f, const PIXEL_YC* result,
                          const PIXEL_YC* input_pixels, int max_w, const uint8_t* input_data, uint8_t* data, int from,
                          int to);

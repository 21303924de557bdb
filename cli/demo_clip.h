// The demo clip: a dot-free picture that moves, and the same with simulated dot crawl.
#pragma once
#include <cstdint>
#include <vector>

// A short synthetic clip with real dot crawl, made without any data files.
//
// Colourful test content is encoded as NTSC composite video the way a line-locked capture of interlaced
// video sees it (13.5 MHz sampling, 858 samples a line of which 720 are active, the subcarrier at exactly
// 227.5 cycles a line), then decoded again with a narrow luma notch. The notch removes the subcarrier
// where the colour is flat, but at colour edges the chroma's sidebands pass into the luma as dots whose
// sign flips from line to line within a field and from frame to frame: down a frame column it runs
// + - - +. The same content decoded without chroma gives the dot-free reference.
//
// Layout of every frame (720 x 480):
//   rows   0..143  75% colour bars, static
//   rows 144..159  a reversed bar strip, static
//   rows 160..399  saturated shapes and coloured text on a slow pan, and one moving ball
//   rows 400..479  grey steps and a white frame counter: no chroma at all
// Even frame lines belong to the first field (time f), odd ones to the second (time f + 1/2).
// Samples are 8-bit by default; a deeper clip holds the same pictures in samples of its own depth
// (two little-endian bytes each), rounded from the same values.
struct demo_clip {
    int w, h, frames;
    std::vector<std::vector<uint8_t>> frames_420;      // each a Y4M 4:2:0 frame: Y w*h, Cb, Cr (w/2)*(h/2)
    std::vector<std::vector<uint8_t>> reference_luma;  // each w*h samples: the same content without chroma
    int bits = 8;
};

// The rows from here to the bottom (grey steps and the frame counter) have no chroma, so no dots:
// whatever a filter changes there is detail it did not need to touch.
constexpr int demo_clean_top = 400;
// Rows of the panned scene, where the text and the moving ball are.
constexpr int demo_scene_top = 160;
constexpr int demo_scene_rows = 240;
// The ball: its radius, and the column of its centre in frame f's first field; in the second field
// it is half a frame's travel further on.
constexpr int demo_ball_radius = 26;
int demo_ball_x(int f);

// Which field of each frame was taken first: top first, the even rows (time f, the odd ones f + 1/2);
// bottom first, the odd rows, with the even ones half a frame later.
enum class demo_field_order { top_first, bottom_first };

// How the picture moves. The demo mixes: static bars, the scene on a slow pan (a pixel a frame) and a
// ball bouncing across it at nine. The others are made for comparing settings on other material:
// still holds the demo's first picture; pan moves the whole picture but the grey rows, bars
// included, three pixels a frame, without the ball; fast pans the scene twelve pixels a frame and
// sends the ball three times as fast. The rows without chroma are the same in every one.
enum class demo_motion { mixed, still, pan, fast };

// Deterministic: the same count gives the same bytes. A count below 1 gives an empty clip. The demo
// is top field first; bottom first is the same scene captured the other way, for comparison.
// Samples of 8 to 16 bits.
demo_clip make_demo_clip(int frames, demo_field_order order = demo_field_order::top_first, int bits = 8,
                         demo_motion motion = demo_motion::mixed);  // 720 x 480

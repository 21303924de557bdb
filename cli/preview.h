// Pictures for people: a frame's input beside its result, enlarged, as a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/frame_runner.h"

struct crop_rect {
    int x = 0;
    int y = 0;
    int w = 0;  // 0: the whole frame
    int h = 0;
};

// A line of a picture's legend: a swatch of up to three colours (in the host's pixels) and its text.
struct legend_line {
    std::vector<PIXEL_YC> swatch;
    std::string text;
};

// What a picture says about itself: the labels over its halves and, below them, a legend.
struct picture_labels {
    std::string left = "INPUT";
    std::string right = "OUTPUT";
    std::vector<legend_line> legend;
};

// Height of the band above the halves that holds their labels.
constexpr int label_band_h = 24;
// Height of each legend line below the halves.
constexpr int legend_line_h = 22;

// RGB rows of the picture: the crop of the input at the left, the same crop of the result at the
// right, each pixel repeated scale times in both directions, a dark gap between them, each half's
// label above it and the legend, if any, below.
std::vector<uint8_t> comparison_rgb(const frame_pair& pair, crop_rect crop, int scale, int& out_w, int& out_h,
                                    const picture_labels& labels = picture_labels{});
// Whether this build writes PNG pictures (the cross builds for Windows have no libpng).
bool pictures_supported();
void write_comparison_png(const std::string& path, const frame_pair& pair, crop_rect crop, int scale,
                          const picture_labels& labels = picture_labels{});

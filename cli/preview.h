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

// RGB rows of the picture: the crop of the input at the left, the same crop of the result at the
// right, each pixel repeated scale times in both directions, a dark gap between them.
std::vector<uint8_t> comparison_rgb(const frame_pair& pair, crop_rect crop, int scale, int& out_w, int& out_h);
// Whether this build writes PNG pictures (the cross builds for Windows have no libpng).
bool pictures_supported();
void write_comparison_png(const std::string& path, const frame_pair& pair, crop_rect crop, int scale);

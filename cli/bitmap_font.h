// A 5 x 7 pixel font of capitals, digits and a few signs: the demo clip's text and the labels in the
// pictures the command writes, with no font files.
#pragma once

constexpr int glyph_w = 5;
constexpr int glyph_h = 7;
constexpr int glyph_advance = 6;  // glyphs stand one column apart

// Whether the glyph of ch inks its pixel (gx, gy), counted from its top left; false for a space,
// any character without a glyph (lower case among them) and any pixel outside the glyph.
bool glyph_inks(char ch, int gx, int gy);

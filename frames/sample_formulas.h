// One video sample to the filter's pixel values and back, for every depth from 8 to 16 bits
// (limited range: black 16 << k, white 235 << k, grey chroma 128 << k, with k = bits - 8).
//
// Every step is an integer multiply, add and arithmetic shift. At 8 bits these are the host's own
// conversions. From 9 bits on the way in is the same formula with the shift widened by k, so a
// sample keeps its extra bits (a 10-bit luma step is about 4.7 of the filter's steps); the way back
// takes a filter value to the sample whose values it lies among, nearest the middle of them. Up
// to 12 bits every sample has a filter value of its own, and the way back returns it exactly.
// From 13 bits on several samples share one filter value: the frame conversions then copy every
// sample whose pixels the filter left unchanged instead of converting it back.
#pragma once

#include <cstdint>

constexpr int max_sample_bits = 16;
// The deepest samples that come back exactly from their filter values.
constexpr int max_exact_sample_bits = 12;

inline int max_sample(int bits) { return (1 << bits) - 1; }

// ---- 8 bits: the host's conversions (they round-trip every 8-bit value) -------------------------
inline int16_t luma_to_host(int v) { return static_cast<int16_t>(((v * 1197) >> 6) - 299); }
inline int16_t chroma_to_host(int v) { return static_cast<int16_t>(((v - 128) * 4681 + 164) >> 8); }
inline uint8_t clamp_8bit(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline uint8_t luma_from_host(int y) { return clamp_8bit(((y * 219 + 383) >> 12) + 16); }
inline uint8_t chroma_from_host(int c) { return clamp_8bit((((c + 2048) * 7 + 66) >> 7) + 16); }

// ---- every depth: bits from 8 to 16, v from 0 to max_sample(bits) -------------------------------
// y = ((v * 1197) >> (6 + k)) - 299: black and white give 0 and 4096 at every depth.
inline int16_t luma_to_host(int v, int bits) { return static_cast<int16_t>(((v * 1197) >> (bits - 2)) - 299); }
// c = ((v - (128 << k)) * 4681 + (164 << k)) >> (8 + k): 16 << k and 240 << k give -2048 and 2048.
inline int16_t chroma_to_host(int v, int bits)
{
    const int k = bits - 8;
    return static_cast<int16_t>(((v - (128 << k)) * 4681 + (164 << k)) >> bits);
}

// The way in floors: sample v gets the filter values from about s v - 1 to s v (s = 1197 / 2^(6+k),
// the filter's steps per sample step), s v - 1/2 on average. The way back is that average's
// inverse, rounded to the nearest sample: v = round((y + 299.5) * 219 * 2^k / 4096), where
// 219 * 1197 = 2^18 - 1 makes 219 / 4096 the inverse of s to 2^-18.
// 64-bit products: the filter may hand back any 16-bit value.
inline int luma_from_host(int y, int bits)
{
    if (bits == 8) return luma_from_host(y);
    const int k = bits - 8;
    const int64_t v = ((int64_t{219} << k) * (2 * int64_t{y} + 599) + 4096) >> 13;
    return v < 0 ? 0 : (v > max_sample(bits) ? max_sample(bits) : static_cast<int>(v));
}
// The way in gives (v - (128 << k)) * 4681 / 2^(8+k) + 0.640625, floored: 0.140625 above the
// exact value on average. Back: v - (128 << k) = round((c - 0.140625) * 7 * 2^k / 128), where
// 7 / 128 is 224 / 4096 exactly and the inverse of 4681 / 256 to 2^-15.
inline int chroma_from_host(int c, int bits)
{
    if (bits == 8) return chroma_from_host(c);
    const int k = bits - 8;
    const int64_t v = (((64 * int64_t{c} - 9) * (int64_t{7} << k) + 4096) >> 13) + (128 << k);
    return v < 0 ? 0 : (v > max_sample(bits) ? max_sample(bits) : static_cast<int>(v));
}

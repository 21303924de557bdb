// The formulas of frames/sample_formulas.h for one depth as tables: every sample to the host's
// values, every 16-bit host value (indexed by its bits) back to a sample. Built once per depth, the
// first time it is asked for; a lookup gives exactly what the formula gives.
#pragma once

#include <cstddef>
#include <cstdint>

struct sample_tables {
    int16_t luma_in[65536];  // samples above the depth's largest count as the largest
    int16_t chroma_in[65536];
    uint16_t luma_out[65536];
    uint16_t chroma_out[65536];
};
const sample_tables& sample_table(int bits);  // bits 8 to 16

inline size_t host_index(int16_t v) { return static_cast<uint16_t>(v); }

// The portable row kernels of the conversions of 9 to 16-bit samples; their contracts are in
// frames/word_rows.h. The tables of frames/sample_tables.h live here too.
#include "frames/word_rows.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "frames/sample_formulas.h"
#include "frames/sample_tables.h"

// The table for a depth takes 512 KiB and is filled under call_once, so threads that ask at the
// same time wait for one build and then share it. The reference stays valid until static
// destruction. bits indexes both arrays unchecked, so it must lie within 8 to 16.
const sample_tables& sample_table(int bits)
{
    static std::once_flag once[max_sample_bits + 1];
    static std::unique_ptr<sample_tables> built[max_sample_bits + 1];
    std::call_once(once[bits], [bits] {
        auto t = std::make_unique<sample_tables>();
        for (int v = 0; v < 65536; ++v) {
            // At 10 bits, entries 1024 to 65535 repeat entry 1023, so any 16-bit word can be
            // looked up without a range check.
            const int s = std::min(v, max_sample(bits));
            t->luma_in[v] = luma_to_host(s, bits);
            t->chroma_in[v] = chroma_to_host(s, bits);
            // The index is the host value's bit pattern, as host_index forms it: entry 65535 holds
            // the sample of -1.
            const auto h = static_cast<int16_t>(static_cast<uint16_t>(v));
            t->luma_out[v] = static_cast<uint16_t>(luma_from_host(h, bits));
            t->chroma_out[v] = static_cast<uint16_t>(chroma_from_host(h, bits));
        }
        built[bits] = std::move(t);
    });
    return *built[bits];
}

namespace {

// Joining single bytes works at any alignment and byte order: 0x34, 0x12 gives 0x1234.
inline int word_at(const uint8_t* p, int i) { return p[2 * i] | (p[2 * i + 1] << 8); }

}  // namespace

void word_pair_row_to_host_c(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int w, int bits, PIXEL_YC* row)
{
    const sample_tables& t = sample_table(bits);
    // With an odd w the last pixel has a chroma sample to itself: w = 5 reads chroma samples 0 to
    // 2.
    for (int c = 0; c < w; ++c)
        row[c] =
            PIXEL_YC{t.luma_in[word_at(ys, c)], t.chroma_in[word_at(cbs, c >> 1)], t.chroma_in[word_at(crs, c >> 1)]};
}

void word_full_row_to_host_c(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, int w, int bits, PIXEL_YC* row)
{
    const sample_tables& t = sample_table(bits);
    // crs is not read for mono, so it may be null too.
    if (cbs == nullptr) {
        for (int c = 0; c < w; ++c) row[c] = PIXEL_YC{t.luma_in[word_at(ys, c)], 0, 0};
        return;
    }
    for (int c = 0; c < w; ++c)
        row[c] = PIXEL_YC{t.luma_in[word_at(ys, c)], t.chroma_in[word_at(cbs, c)], t.chroma_in[word_at(crs, c)]};
}

void word_lumas_to_host_c(const uint8_t* ys, int w, int bits, int16_t* out)
{
    const sample_tables& t = sample_table(bits);
    for (int c = 0; c < w; ++c) out[c] = t.luma_in[word_at(ys, c)];
}

void word_luma_row_from_host_c(const PIXEL_YC* result, const PIXEL_YC* input, const uint8_t* ys_in, int w, int bits,
                               uint8_t* ys)
{
    const sample_tables& t = sample_table(bits);
    for (int c = 0; c < w; ++c) {
        // The copy is not clamped: at 10 bits an input word of 2000 stays 2000 while its luma is
        // unchanged, though it was converted as 1023.
        if (result[c].y == input[c].y) {
            ys[2 * c] = ys_in[2 * c];
            ys[2 * c + 1] = ys_in[2 * c + 1];
        } else {
            const int v = t.luma_out[host_index(result[c].y)];
            ys[2 * c] = static_cast<uint8_t>(v & 0xFF);
            ys[2 * c + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
}

void word_pair_blocks_from_host_c(pixel_rows result, pixel_rows input, const uint8_t* cb_in, const uint8_t* cr_in,
                                  int blocks, int bits, uint8_t* cb, uint8_t* cr)
{
    const sample_tables& t = sample_table(bits);
    // The member pointer lets one body serve cb and cr, which are judged separately: a changed cb
    // leaves the cr sample copied.
    auto block = [&](int16_t PIXEL_YC::*component, const uint8_t* in, uint8_t* out, int j) {
        const PIXEL_YC* res[4] = {result.row0 + 2 * j, result.row0 + 2 * j + 1, result.row1 + 2 * j,
                                  result.row1 + 2 * j + 1};
        const PIXEL_YC* inp[4] = {input.row0 + 2 * j, input.row0 + 2 * j + 1, input.row1 + 2 * j,
                                  input.row1 + 2 * j + 1};
        bool changed = false;
        int sum = 0;
        for (int i = 0; i < 4; ++i) {
            changed = changed || (*res[i]).*component != (*inp[i]).*component;
            sum += t.chroma_out[host_index((*res[i]).*component)];
        }
        if (!changed) {
            out[2 * j] = in[2 * j];
            out[2 * j + 1] = in[2 * j + 1];
            return;
        }
        // Each pixel is converted and clamped before the mean, which rounds halves up. When both
        // rows are the same row, each pixel counts twice: samples 100 and 103 give (406 + 2) >> 2
        // = 102.
        const int v = (sum + 2) >> 2;
        out[2 * j] = static_cast<uint8_t>(v & 0xFF);
        out[2 * j + 1] = static_cast<uint8_t>(v >> 8);
    };
    for (int j = 0; j < blocks; ++j) {
        block(&PIXEL_YC::cb, cb_in, cb, j);
        block(&PIXEL_YC::cr, cr_in, cr, j);
    }
}

// word_rows_kernels_init starts from this table, so every entry must be set: one that no vector
// set overrides is called from here.
const word_rows_kernels word_rows_kernels_c = {
    .name = "c",
    .pair_row_to_host = word_pair_row_to_host_c,
    .full_row_to_host = word_full_row_to_host_c,
    .lumas_to_host = word_lumas_to_host_c,
    .luma_row_from_host = word_luma_row_from_host_c,
    .pair_blocks_from_host = word_pair_blocks_from_host_c,
};

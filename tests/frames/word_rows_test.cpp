// The row kernels of 9 to 16-bit samples against their portable twins on random rows of every
// depth: every vector kernel the build has, the AVX2 ones only where the processor runs them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "frames/word_rows.h"
#include "tests/frames/row_check_support.h"

namespace {

#if defined(QUILLFEN_HAVE_X86_ROWS)
// Every width up to three AVX2 steps and a frame's.
std::vector<int> widths()
{
    std::vector<int> w;
    // Widths 1 to 50 put the end of a row at every offset within a vector step. 719 ends on half a
    // chroma pair, 720 on a whole one.
    for (int i = 1; i <= 50; ++i) w.push_back(i);
    w.push_back(719);
    w.push_back(720);
    return w;
}

// A sample of the depth, or now and then any 16 bits (beyond the depth's largest).
void fill_samples(std::vector<uint8_t>& b, int bits, std::mt19937& rng)
{
    // Two bytes a sample, low byte first. Testing i + 1 rather than subtracting from size() keeps
    // an empty row, as with 0 blocks, from wrapping around.
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        // At 10 bits seven draws in eight are 0 to 1023 and the eighth may reach 65535, so the
        // kernels must also agree with their twins on samples above the depth.
        const unsigned v = rng() % 8 == 0 ? rng() & 0xFFFF : rng() % (1u << bits);
        b[i] = static_cast<uint8_t>(v & 0xFF);
        b[i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

// A host value over the whole 16-bit range, near the kernels' clamps (-300, 4800, +-2400) or in
// the usual range.
int16_t edgy_value(std::mt19937& rng)
{
    static const int edges[] = {-300, 4800, -2400, 2400, 32767, -32768};
    switch (rng() % 4) {
        case 0: return static_cast<int16_t>(rng());
        case 1: return static_cast<int16_t>(static_cast<int>(rng() % 5400) - 2700);
        // Half of all draws land within 2 of an edge, so both sides of each clamp are met. Next to
        // the ends of the range the cast wraps: 32767 + 2 becomes -32767.
        default: return static_cast<int16_t>(edges[rng() % 6] + static_cast<int>(rng() % 5) - 2);
    }
}

const PIXEL_YC guard{int16_t(0x5A5A), int16_t(-7), int16_t(0x1234)};

TEST(word_rows, vector_rows_to_host_match_the_portable_rows)
{
    const unsigned seed = row_check_seed("word rows to host");
    SCOPED_TRACE("QUILLFEN_CHECK_SEED=" + std::to_string(seed));
    // Must come before the first kernel call: an AVX2 instruction on a processor without it would
    // end the whole test program.
    if (avx2_skipped("word rows to host")) return;
    // One generator runs through all depths and widths, so a case's data depend on every draw
    // before it. Narrowing the loops to chase a failure changes what the same seed gives.
    std::mt19937 rng(seed);
    for (int bits = 9; bits <= 16; ++bits) {
        for (int w : widths()) {
            SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(w));
            // The rows hold exactly w samples with nothing spare behind them, and the chroma rows
            // are as long as the luma row because the 444 case reads a chroma sample for each
            // pixel.
            std::vector<uint8_t> ys(2 * static_cast<size_t>(w)), cbs(ys.size()), crs(ys.size());
            fill_samples(ys, bits, rng);
            fill_samples(cbs, bits, rng);
            fill_samples(crs, bits, rng);
            const struct {
                const char* name;
                word_pair_row_to_host_fn twin, kernel;
                bool mono;
            } cases[] = {{"pair", word_pair_row_to_host_c, word_pair_row_to_host_avx2, false},
                         {"444", word_full_row_to_host_c, word_full_row_to_host_avx2, false},
                         {"mono", word_full_row_to_host_c, word_full_row_to_host_avx2, true}};
            for (const auto& k : cases) {
                SCOPED_TRACE(k.name);
                std::vector<PIXEL_YC> want(static_cast<size_t>(w) + 2, guard), got(want);
                const uint8_t* cb = k.mono ? nullptr : cbs.data();
                const uint8_t* cr = k.mono ? nullptr : crs.data();
                k.twin(ys.data(), cb, cr, w, bits, want.data());
                k.kernel(ys.data(), cb, cr, w, bits, got.data());
                for (int c = 0; c < w + 2; ++c) ASSERT_EQ(got[c], want[c]) << "pixel " << c;
                // The loop above would pass if twin and kernel both overran in the same way; this
                // holds the pixel after the row to its fixed value.
                ASSERT_EQ(got[w], guard);
            }
            std::vector<int16_t> want(static_cast<size_t>(w) + 2, 0x5A5A), got(want);
            word_lumas_to_host_c(ys.data(), w, bits, want.data());
            word_lumas_to_host_avx2(ys.data(), w, bits, got.data());
            ASSERT_EQ(got, want) << "lumas";
        }
    }
}

TEST(word_rows, vector_lumas_from_host_match_the_portable_rows)
{
    const unsigned seed = row_check_seed("word lumas from host");
    SCOPED_TRACE("QUILLFEN_CHECK_SEED=" + std::to_string(seed));
    if (avx2_skipped("word lumas from host")) return;
    std::mt19937 rng(seed);
    for (int bits = 9; bits <= 16; ++bits) {
        for (int w : widths()) {
            SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(w));
            std::vector<PIXEL_YC> input(static_cast<size_t>(w)), result(input.size());
            for (int c = 0; c < w; ++c) {
                input[c] = PIXEL_YC{edgy_value(rng), edgy_value(rng), edgy_value(rng)};
                // About a third of the pixels stay as they were, so kept and changed lumas mix
                // within one vector step.
                result[c] = rng() % 3 == 0 ? input[c] : PIXEL_YC{edgy_value(rng), input[c].cb, input[c].cr};
            }
            std::vector<uint8_t> ys_in(2 * static_cast<size_t>(w));
            // These samples are drawn apart from the input pixels, so copying a sample where it
            // should be converted, or the reverse, shows up in the bytes.
            fill_samples(ys_in, bits, rng);
            std::vector<uint8_t> want(ys_in.size() + 4, 0xA5), got(want);
            word_luma_row_from_host_c(result.data(), input.data(), ys_in.data(), w, bits, want.data());
            word_luma_row_from_host_avx2(result.data(), input.data(), ys_in.data(), w, bits, got.data());
            ASSERT_EQ(got, want);
            ASSERT_EQ(got[2 * static_cast<size_t>(w)], 0xA5);
        }
    }
}

// Blocks of two rows and of one row taken twice; some blocks untouched, some with one value changed.
TEST(word_rows, vector_pair_blocks_match_the_portable_blocks)
{
    const unsigned seed = row_check_seed("word pair blocks");
    SCOPED_TRACE("QUILLFEN_CHECK_SEED=" + std::to_string(seed));
    if (avx2_skipped("word pair blocks")) return;
    std::mt19937 rng(seed);
    std::vector<int> counts;
    // 0 blocks must leave the output untouched, and 25 blocks are 50 pixels a row.
    for (int blocks = 0; blocks <= 25; ++blocks) counts.push_back(blocks);
    counts.push_back(360);
    for (int bits = 9; bits <= 16; ++bits) {
        for (int blocks : counts) {
            for (bool one_row : {false, true}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, blocks " + std::to_string(blocks) +
                             (one_row ? ", one row" : ""));
                // Counts both the pixels of one row and the bytes of one chroma row: 3 blocks are
                // 6 pixels across and 3 two-byte samples.
                const size_t n = 2 * static_cast<size_t>(blocks);
                std::vector<PIXEL_YC> input(2 * n), result(2 * n);
                for (size_t i = 0; i < 2 * n; ++i) {
                    input[i] = PIXEL_YC{edgy_value(rng), edgy_value(rng), edgy_value(rng)};
                    result[i] = input[i];
                    // Cb and Cr change independently of each other. A block of four pixels keeps
                    // all its Cb values about half the time, (5/6)^4 = 0.48, so copied and
                    // averaged blocks are both common.
                    if (rng() % 6 == 0) result[i].cb = edgy_value(rng);
                    if (rng() % 6 == 0) result[i].cr = edgy_value(rng);
                }
                // Passing one row twice leaves the rounded mean as it is: samples 5 and 6 give (22
                // + 2) / 4 = 6, the same as (11 + 1) / 2.
                const pixel_rows res{result.data(), one_row ? result.data() : result.data() + n};
                const pixel_rows inp{input.data(), one_row ? input.data() : input.data() + n};
                std::vector<uint8_t> cb_in(n), cr_in(n);
                fill_samples(cb_in, bits, rng);
                fill_samples(cr_in, bits, rng);
                // Both outputs share one buffer, each followed by two guard bytes. With 3 blocks
                // Cb takes bytes 0-5, Cr bytes 8-13, and 6-7 and 14-15 must stay 0xA5.
                std::vector<uint8_t> want(2 * (n + 2), 0xA5), got(want);
                word_pair_blocks_from_host_c(res, inp, cb_in.data(), cr_in.data(), blocks, bits, want.data(),
                                             want.data() + n + 2);
                word_pair_blocks_from_host_avx2(res, inp, cb_in.data(), cr_in.data(), blocks, bits, got.data(),
                                                got.data() + n + 2);
                ASSERT_EQ(got, want);
                ASSERT_EQ(got[n], 0xA5);
            }
        }
    }
}

// Compares addresses and calls no row kernel, so it needs no AVX2 skip.
TEST(word_rows, each_set_has_its_kernels_and_the_chooser_picks_by_set)
{
    EXPECT_EQ(word_rows_kernels_c.pair_row_to_host, word_pair_row_to_host_c);
    EXPECT_EQ(word_rows_kernels_c.pair_blocks_from_host, word_pair_blocks_from_host_c);
    // The SSE2 table holds the portable function here.
    EXPECT_EQ(word_rows_kernels_sse2.luma_row_from_host, word_luma_row_from_host_c);
    EXPECT_EQ(word_rows_kernels_avx2.pair_row_to_host, word_pair_row_to_host_avx2);
    EXPECT_EQ(word_rows_kernels_avx2.full_row_to_host, word_full_row_to_host_avx2);
    EXPECT_EQ(word_rows_kernels_avx2.lumas_to_host, word_lumas_to_host_avx2);
    EXPECT_EQ(word_rows_kernels_avx2.luma_row_from_host, word_luma_row_from_host_avx2);
    EXPECT_EQ(word_rows_kernels_avx2.pair_blocks_from_host, word_pair_blocks_from_host_avx2);
    EXPECT_EQ(&word_rows_kernels_for(cpu_set_c), &word_rows_kernels_c);
    EXPECT_EQ(&word_rows_kernels_for(cpu_set_sse2), &word_rows_kernels_sse2);
    // The chooser is expected to return the table of the set it is given, whatever the processor
    // runs; a caller has to limit the set first.
    EXPECT_EQ(&word_rows_kernels_for(cpu_set_avx2), &word_rows_kernels_avx2);
}
#endif

}  // namespace

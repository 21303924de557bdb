// The frame conversions' row kernels against their portable twins on random rows: every vector
// variant the build has, the AVX2 ones only where the processor runs them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cli/frame_rows.h"
#include "passes/fast/d4_lanes.h"

namespace {

#if defined(QUILLFEN_HAVE_SSE2_ROWS)
unsigned test_seed(const char* name)
{
    const char* env = std::getenv("QUILLFEN_CHECK_SEED");
    const unsigned seed = env != nullptr ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : std::random_device{}();
    std::printf("%s: seed %u (QUILLFEN_CHECK_SEED=%u replays it)\n", name, seed, seed);
    return seed;
}

template <typename fn>
struct variant {
    const char* name;
    fn kernel;
    bool avx2;
};

// The variants that run here; a skipped one is named on the output.
template <typename fn>
std::vector<variant<fn>> runnable(std::initializer_list<variant<fn>> all)
{
    std::vector<variant<fn>> out;
    for (const variant<fn>& v : all) {
        if (v.avx2 && !cpu_runs_avx2())
            std::printf("%s: skipped, the processor does not run AVX2\n", v.name);
        else
            out.push_back(v);
    }
    return out;
}

// Every width up to three AVX2 steps and a frame's, with rows that end on odd pixels, and a row
// holding every 8-bit value in each plane; the guard pixels after the row stay as they were.
// QUILLFEN_CHECK_SEED replays a run.
TEST(frame_rows, vector_pair_rows_match_the_portable_rows)
{
    const unsigned seed = test_seed("pair rows");
    SCOPED_TRACE("QUILLFEN_CHECK_SEED=" + std::to_string(seed));
    std::vector<int> widths;
    for (int w = 1; w <= 50; ++w) widths.push_back(w);
    widths.push_back(720);
    widths.push_back(719);
    widths.push_back(512);  // the row of every value
    for (const auto& v : runnable<pair_row_to_host_fn>(
             {{"sse2", pair_row_to_host_sse2, false}, {"avx2", pair_row_to_host_avx2, true}})) {
        std::mt19937 rng(seed);
        for (size_t i = 0; i < widths.size(); ++i) {
            const int w = widths[i];
            SCOPED_TRACE(std::string(v.name) + " width " + std::to_string(w));
            std::vector<uint8_t> ys(static_cast<size_t>(w)), cbs(static_cast<size_t>((w + 1) / 2)), crs(cbs.size());
            const bool every_value = i + 1 == widths.size();
            for (size_t k = 0; k < ys.size(); ++k) ys[k] = static_cast<uint8_t>(every_value ? k : rng());
            for (size_t k = 0; k < cbs.size(); ++k) cbs[k] = static_cast<uint8_t>(every_value ? k : rng());
            for (size_t k = 0; k < crs.size(); ++k) crs[k] = static_cast<uint8_t>(every_value ? 255 - k : rng());
            const PIXEL_YC guard{int16_t(0x5A5A), int16_t(-7), int16_t(0x1234)};
            std::vector<PIXEL_YC> want(static_cast<size_t>(w) + 2, guard), got(want);
            pair_row_to_host_c(ys.data(), cbs.data(), crs.data(), w, want.data());
            v.kernel(ys.data(), cbs.data(), crs.data(), w, got.data());
            for (int c = 0; c < w + 2; ++c) ASSERT_EQ(got[c], want[c]) << "pixel " << c;
            ASSERT_EQ(got[w], guard);
        }
    }
}

// A host value over the whole 16-bit range, near the clamps' edges of chroma (-2350, 2331) or of
// luma (-302, 4771), or at the top of the range.
int16_t edgy_value(std::mt19937& rng)
{
    static const int edges[] = {2331, -2350, -302, 4771, 32767};
    switch (rng() % 4) {
        case 0: return static_cast<int16_t>(rng());
        case 1: return static_cast<int16_t>(static_cast<int>(rng() % 5400) - 2500);
        default: return static_cast<int16_t>(edges[rng() % 5] - static_cast<int>(rng() % 5));
    }
}

// Every block count up to three AVX2 steps and a frame's; the bytes after the blocks stay as they were.
TEST(frame_rows, vector_pair_blocks_match_the_portable_blocks)
{
    const unsigned seed = test_seed("pair blocks");
    SCOPED_TRACE("QUILLFEN_CHECK_SEED=" + std::to_string(seed));
    std::vector<int> counts;
    for (int blocks = 0; blocks <= 25; ++blocks) counts.push_back(blocks);
    counts.push_back(360);
    for (const auto& v : runnable<pair_blocks_from_host_fn>(
             {{"sse2", pair_blocks_from_host_sse2, false}, {"avx2", pair_blocks_from_host_avx2, true}})) {
        std::mt19937 rng(seed);
        for (int blocks : counts) {
            SCOPED_TRACE(std::string(v.name) + " blocks " + std::to_string(blocks));
            std::vector<PIXEL_YC> rows(4 * static_cast<size_t>(blocks));
            for (PIXEL_YC& p : rows) p = PIXEL_YC{edgy_value(rng), edgy_value(rng), edgy_value(rng)};
            const PIXEL_YC* row1 = rows.data() + 2 * blocks;
            std::vector<uint8_t> want(2 * (static_cast<size_t>(blocks) + 1), 0xA5), got(want);
            pair_blocks_from_host_c(rows.data(), row1, blocks, want.data(), want.data() + blocks + 1);
            v.kernel(rows.data(), row1, blocks, got.data(), got.data() + blocks + 1);
            ASSERT_EQ(got, want);
            ASSERT_EQ(got[blocks], 0xA5);
        }
    }
}

// Random rows of every width up to three steps and a frame's, then every 16-bit luma in rows of a
// frame's width; the byte after the row stays as it was.
TEST(frame_rows, vector_luma_rows_match_the_portable_rows)
{
    const unsigned seed = test_seed("luma rows");
    SCOPED_TRACE("QUILLFEN_CHECK_SEED=" + std::to_string(seed));
    for (const auto& v : runnable<luma_row_from_host_fn>({{"avx2", luma_row_from_host_avx2, true}})) {
        std::mt19937 rng(seed);
        std::vector<std::vector<PIXEL_YC>> rows;
        for (int w = 1; w <= 50; ++w) rows.emplace_back(static_cast<size_t>(w));
        rows.emplace_back(719);
        for (std::vector<PIXEL_YC>& row : rows)
            for (PIXEL_YC& p : row) p = PIXEL_YC{edgy_value(rng), edgy_value(rng), edgy_value(rng)};
        for (int from = 0; from < 65536; from += 720) {
            std::vector<PIXEL_YC> row(720, PIXEL_YC{0, int16_t(rng()), int16_t(rng())});
            for (int c = 0; c < 720; ++c) row[c].y = static_cast<int16_t>(static_cast<uint16_t>(from + c));
            rows.push_back(row);
        }
        for (const std::vector<PIXEL_YC>& row : rows) {
            const int w = static_cast<int>(row.size());
            SCOPED_TRACE(std::string(v.name) + " width " + std::to_string(w) + " from luma " + std::to_string(row[0].y));
            std::vector<uint8_t> want(static_cast<size_t>(w) + 1, 0xA5), got(want);
            luma_row_from_host_c(row.data(), w, want.data());
            v.kernel(row.data(), w, got.data());
            ASSERT_EQ(got, want);
            ASSERT_EQ(got[w], 0xA5);
        }
    }
}

// The conversions take the AVX2 kernels exactly where the processor runs them, SSE2 or portable ones elsewhere.
TEST(frame_rows, the_conversions_pick_avx2_where_it_runs)
{
    const bool avx2 = cpu_runs_avx2();
    EXPECT_EQ(pair_row_to_host(), avx2 ? pair_row_to_host_avx2 : pair_row_to_host_sse2);
    EXPECT_EQ(pair_blocks_from_host(), avx2 ? pair_blocks_from_host_avx2 : pair_blocks_from_host_sse2);
    EXPECT_EQ(luma_row_from_host(), avx2 ? luma_row_from_host_avx2 : luma_row_from_host_c);
}
#endif

}  // namespace

// The frame conversions' row kernels against their portable twins on random rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cli/frame_rows.h"

namespace {

#if defined(QUILLFEN_HAVE_SSE2_ROWS)
unsigned test_seed(const char* name)
{
    const char* env = std::getenv("QUILLFEN_CHECK_SEED");
    const unsigned seed = env != nullptr ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : std::random_device{}();
    std::printf("%s: seed %u (QUILLFEN_CHECK_SEED=%u replays it)\n", name, seed, seed);
    return seed;
}

// Every width up to three steps and a frame's, with rows that end on odd pixels; the guard pixels
// after the row stay as they were. QUILLFEN_CHECK_SEED replays a run.
TEST(frame_rows, sse2_pair_rows_match_the_portable_rows)
{
    const unsigned seed = test_seed("pair rows");
    SCOPED_TRACE("QUILLFEN_CHECK_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<int> widths;
    for (int w = 1; w <= 26; ++w) widths.push_back(w);
    widths.push_back(720);
    widths.push_back(719);
    for (int w : widths) {
        SCOPED_TRACE("width " + std::to_string(w));
        std::vector<uint8_t> ys(static_cast<size_t>(w)), cbs(static_cast<size_t>((w + 1) / 2)), crs(cbs.size());
        for (uint8_t& v : ys) v = static_cast<uint8_t>(rng());
        for (uint8_t& v : cbs) v = static_cast<uint8_t>(rng());
        for (uint8_t& v : crs) v = static_cast<uint8_t>(rng());
        const PIXEL_YC guard{int16_t(0x5A5A), int16_t(-7), int16_t(0x1234)};
        std::vector<PIXEL_YC> want(static_cast<size_t>(w) + 2, guard), got(want);
        pair_row_to_host_c(ys.data(), cbs.data(), crs.data(), w, want.data());
        pair_row_to_host_sse2(ys.data(), cbs.data(), crs.data(), w, got.data());
        for (int c = 0; c < w + 2; ++c) ASSERT_EQ(got[c], want[c]) << "pixel " << c;
        ASSERT_EQ(got[w], guard);
    }
}

// Host values over the whole 16-bit range and near the clamps' edges, every block count up to
// three steps and a frame's; the bytes after the blocks stay as they were.
TEST(frame_rows, sse2_pair_blocks_match_the_portable_blocks)
{
    const unsigned seed = test_seed("pair blocks");
    SCOPED_TRACE("QUILLFEN_CHECK_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    auto value = [&]() -> int16_t {
        switch (rng() % 3) {
            case 0: return static_cast<int16_t>(rng());
            case 1: return static_cast<int16_t>(static_cast<int>(rng() % 5000) - 2500);
            default: return static_cast<int16_t>((rng() & 1 ? 2331 : -2350) + static_cast<int>(rng() % 5) - 2);
        }
    };
    for (int blocks : {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 360}) {
        SCOPED_TRACE("blocks " + std::to_string(blocks));
        std::vector<PIXEL_YC> rows(4 * static_cast<size_t>(blocks));
        for (PIXEL_YC& p : rows) p = PIXEL_YC{value(), value(), value()};
        const PIXEL_YC* row1 = rows.data() + 2 * blocks;
        std::vector<uint8_t> want(2 * (static_cast<size_t>(blocks) + 1), 0xA5), got(want);
        pair_blocks_from_host_c(rows.data(), row1, blocks, want.data(), want.data() + blocks + 1);
        pair_blocks_from_host_sse2(rows.data(), row1, blocks, got.data(), got.data() + blocks + 1);
        ASSERT_EQ(got, want);
        ASSERT_EQ(got[blocks], 0xA5);
    }
}
#endif

}  // namespace

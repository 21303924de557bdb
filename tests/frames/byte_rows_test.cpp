// The frame conversions' row kernels against their portable twins on random rows: every vector
// variant the build has, the AVX2 ones only where the processor runs them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "frames/byte_rows.h"
#include "tests/frames/row_check_support.h"

namespace {

#if defined(QUILLFEN_HAVE_X86_ROWS)
// A kernel from 8-bit planes to a host row, as the tests call it (mono kernels ignore the chroma).
using to_host_kernel = std::function<void(const uint8_t*, const uint8_t*, const uint8_t*, int, PIXEL_YC*)>;
struct to_host_case {
    const char* name;
    to_host_kernel twin;
    to_host_kernel kernel;
    bool avx2;
    int chroma_shift;  // chroma values a row: w >> shift, rounded up
};

// Every width up to three AVX2 steps and a frame's, with rows that end on odd pixels, and a row
// holding every 8-bit value in each plane; the guard pixels after the row stay as they were.
// QUILLFEN_CHECK_SEED replays a run.
TEST(byte_rows, vector_rows_to_host_match_the_portable_rows)
{
    const unsigned seed = row_check_seed("rows to host");
    SCOPED_TRACE("QUILLFEN_CHECK_SEED=" + std::to_string(seed));
    std::vector<int> widths;
    for (int w = 1; w <= 50; ++w) widths.push_back(w);
    widths.push_back(720);
    widths.push_back(719);
    widths.push_back(512);  // the row of every value
    auto mono = [](mono_row_to_host_fn f) {
        return [f](const uint8_t* ys, const uint8_t*, const uint8_t*, int w, PIXEL_YC* row) { f(ys, w, row); };
    };
    // The luma plane rows, as the lumas of a host row.
    auto lumas = [](lumas_to_host_fn f) {
        return [f](const uint8_t* ys, const uint8_t*, const uint8_t*, int w, PIXEL_YC* row) {
            std::vector<int16_t> plane(static_cast<size_t>(w) + 2, int16_t(0x5A5A));
            f(ys, w, plane.data());
            for (int c = 0; c < w + 2; ++c) row[c].y = plane[static_cast<size_t>(c)];
        };
    };
    const to_host_case cases[] = {
        {"lumas avx2", lumas(lumas_to_host_c), lumas(lumas_to_host_avx2), true, 0},
        {"pair sse2", pair_row_to_host_c, pair_row_to_host_sse2, false, 1},
        {"pair avx2", pair_row_to_host_c, pair_row_to_host_avx2, true, 1},
        {"444 avx2", row_444_to_host_c, row_444_to_host_avx2, true, 0},
        {"mono avx2", mono(mono_row_to_host_c), mono(mono_row_to_host_avx2), true, 0},
    };
    for (const to_host_case& k : cases) {
        if (k.avx2 && avx2_skipped(k.name)) continue;
        std::mt19937 rng(seed);
        for (size_t i = 0; i < widths.size(); ++i) {
            const int w = widths[i];
            SCOPED_TRACE(std::string(k.name) + " width " + std::to_string(w));
            const size_t cw = static_cast<size_t>((w + (1 << k.chroma_shift) - 1) >> k.chroma_shift);
            std::vector<uint8_t> ys(static_cast<size_t>(w)), cbs(cw), crs(cw);
            const bool every_value = i + 1 == widths.size();
            for (size_t c = 0; c < ys.size(); ++c) ys[c] = static_cast<uint8_t>(every_value ? c : rng());
            for (size_t c = 0; c < cw; ++c) cbs[c] = static_cast<uint8_t>(every_value ? c : rng());
            for (size_t c = 0; c < cw; ++c) crs[c] = static_cast<uint8_t>(every_value ? 255 - c : rng());
            const PIXEL_YC guard{int16_t(0x5A5A), int16_t(-7), int16_t(0x1234)};
            std::vector<PIXEL_YC> want(static_cast<size_t>(w) + 2, guard), got(want);
            k.twin(ys.data(), cbs.data(), crs.data(), w, want.data());
            k.kernel(ys.data(), cbs.data(), crs.data(), w, got.data());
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
TEST(byte_rows, vector_pair_blocks_match_the_portable_blocks)
{
    const unsigned seed = row_check_seed("pair blocks");
    SCOPED_TRACE("QUILLFEN_CHECK_SEED=" + std::to_string(seed));
    std::vector<int> counts;
    for (int blocks = 0; blocks <= 25; ++blocks) counts.push_back(blocks);
    counts.push_back(360);
    const struct {
        const char* name;
        pair_blocks_from_host_fn kernel;
        bool avx2;
    } cases[] = {{"sse2", pair_blocks_from_host_sse2, false}, {"avx2", pair_blocks_from_host_avx2, true}};
    for (const auto& v : cases) {
        if (v.avx2 && avx2_skipped(v.name)) continue;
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

// A kernel from a host row to one or two 8-bit rows, as the tests call it.
using from_host_kernel = std::function<void(const PIXEL_YC*, int, uint8_t*, uint8_t*)>;

// Random rows of every width up to three steps and a frame's, then every 16-bit value (as luma,
// cb and, reversed, cr) in rows of a frame's width; the bytes after the rows stay as they were.
TEST(byte_rows, vector_rows_from_host_match_the_portable_rows)
{
    const unsigned seed = row_check_seed("rows from host");
    SCOPED_TRACE("QUILLFEN_CHECK_SEED=" + std::to_string(seed));
    auto luma = [](luma_row_from_host_fn f) {
        return [f](const PIXEL_YC* row, int w, uint8_t* ys, uint8_t*) { f(row, w, ys); };
    };
    const struct {
        const char* name;
        from_host_kernel twin;
        from_host_kernel kernel;
    } cases[] = {
        {"luma avx2", luma(luma_row_from_host_c), luma(luma_row_from_host_avx2)},
        {"444 chroma avx2", chroma_444_from_host_c, chroma_444_from_host_avx2},
    };
    for (const auto& k : cases) {
        if (avx2_skipped(k.name)) continue;
        std::mt19937 rng(seed);
        std::vector<std::vector<PIXEL_YC>> rows;
        for (int w = 1; w <= 50; ++w) rows.emplace_back(static_cast<size_t>(w));
        rows.emplace_back(719);
        for (std::vector<PIXEL_YC>& row : rows)
            for (PIXEL_YC& p : row) p = PIXEL_YC{edgy_value(rng), edgy_value(rng), edgy_value(rng)};
        for (int from = 0; from < 65536; from += 720) {
            std::vector<PIXEL_YC> row(720);
            for (int c = 0; c < 720; ++c) {
                const auto v = static_cast<int16_t>(static_cast<uint16_t>(from + c));
                row[c] = PIXEL_YC{v, v, static_cast<int16_t>(~v)};
            }
            rows.push_back(row);
        }
        for (const std::vector<PIXEL_YC>& row : rows) {
            const int w = static_cast<int>(row.size());
            SCOPED_TRACE(std::string(k.name) + " width " + std::to_string(w) + " from " + std::to_string(row[0].y));
            std::vector<uint8_t> want(2 * (static_cast<size_t>(w) + 1), 0xA5), got(want);
            k.twin(row.data(), w, want.data(), want.data() + w + 1);
            k.kernel(row.data(), w, got.data(), got.data() + w + 1);
            ASSERT_EQ(got, want);
            ASSERT_EQ(got[w], 0xA5);
        }
    }
}

// Each set's table holds that set's kernels, and the portable twins where the set has none; the
// chooser gives the best table at or below the set it is asked for.
TEST(byte_rows, each_set_has_its_kernels_and_the_chooser_picks_by_set)
{
    const byte_rows_kernels& c = byte_rows_kernels_c;
    const byte_rows_kernels& sse2 = byte_rows_kernels_sse2;
    const byte_rows_kernels& avx2 = byte_rows_kernels_avx2;
    EXPECT_EQ(c.pair_row_to_host, pair_row_to_host_c);
    EXPECT_EQ(c.chroma_444_from_host, chroma_444_from_host_c);
    EXPECT_EQ(sse2.pair_row_to_host, pair_row_to_host_sse2);
    EXPECT_EQ(sse2.pair_blocks_from_host, pair_blocks_from_host_sse2);
    EXPECT_EQ(sse2.luma_row_from_host, luma_row_from_host_c);
    EXPECT_EQ(avx2.pair_row_to_host, pair_row_to_host_avx2);
    EXPECT_EQ(avx2.pair_blocks_from_host, pair_blocks_from_host_avx2);
    EXPECT_EQ(avx2.luma_row_from_host, luma_row_from_host_avx2);
    EXPECT_EQ(avx2.lumas_to_host, lumas_to_host_avx2);
    EXPECT_EQ(avx2.row_444_to_host, row_444_to_host_avx2);
    EXPECT_EQ(avx2.mono_row_to_host, mono_row_to_host_avx2);
    EXPECT_EQ(avx2.chroma_444_from_host, chroma_444_from_host_avx2);
    EXPECT_EQ(&byte_rows_kernels_for(cpu_set_c), &c);
    EXPECT_EQ(&byte_rows_kernels_for(cpu_set_sse2), &sse2);
    EXPECT_EQ(&byte_rows_kernels_for(cpu_set_avx2), &avx2);
}
#endif

}  // namespace

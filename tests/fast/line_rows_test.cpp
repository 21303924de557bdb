// The dot reductions' pixel loops (line_rows.h): the AVX2 variant against the portable twins, bit for
// bit, on random frames whose lumas lie close together, so that decisions flip from pixel to pixel
// and rewritten left neighbours change the next decision. Replay with QUILLFEN_CHECK_SEED=<seed>.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "passes/fast/d4_lanes.h"
#include "passes/fast/fast_kernels.h"
#include "passes/fast/line_rows.h"
#include "tests/wavelet/wavelet_test_support.h"

namespace {

// A 64-byte aligned block, as the fast work space gives them.
struct aligned_floats {
    // The 16 extra floats are 64 bytes, more than the 63 that data() can skip while rounding up,
    // so count floats still fit behind the aligned start. The vector zeroes them all.
    explicit aligned_floats(size_t count) : storage(count + 16) {}
    float* data()
    {
        // Adds 63 and clears the low six bits. A storage address ending in 0x10 becomes one ending
        // in 0x40, 48 bytes or 12 floats further on. The address is worked out anew on each call,
        // so the pointer holds only while storage keeps its buffer.
        return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(storage.data()) + 63) & ~uintptr_t{63});
    }
    std::vector<float> storage;
};

// The AVX2 pixel loops where the machine runs them; the twins are line_rows_kernels_c.
const line_rows_kernels* wide_variant()
{
    // Null means that the processor lacks AVX2. A caller has to test for it before the first call
    // through the pointer, either skipping the test or checking the twin alone.
    return cpu_machine_set() >= cpu_set_avx2 ? &line_rows_kernels_for(cpu_set_avx2) : nullptr;
}

// Row r starts at r * max_w, and w is the number of columns the kernels are told about. The
// columns from w to max_w hold random pixels too, so comparing whole vectors also shows a write
// past the row's end.
struct test_frames {
    int32_t w, h, max_w;
    std::vector<PIXEL_YC> prev, edit, next;
};

// Lumas in a narrow band (most differences a few units, against thresholds of a few units) or
// anywhere in the 16-bit range.
test_frames random_frames(std::mt19937& rng, int32_t w, int32_t h, bool wide_range)
{
    // The stride is three more than the width, so a kernel that stepped from row to row by w would
    // read the wrong pixels.
    test_frames f{w, h, w + 3, {}, {}, {}};
    const size_t count = static_cast<size_t>(h) * f.max_w;
    auto luma = [&] {
        // The narrow band is 100 to 108, so two lumas differ by 8 at most. The wide range is
        // -32768 to 32767, where a difference can reach 65535 and no longer fits in 16 bits.
        return static_cast<int16_t>(wide_range ? static_cast<int32_t>(rng() % 65536) - 32768
                                               : 100 + static_cast<int32_t>(rng() % 9));
    };
    for (auto* frame : {&f.prev, &f.edit, &f.next}) {
        frame->resize(count);
        // The values in a braced list are evaluated from left to right, so one seed gives the same
        // frames with any compiler. The same calls as function arguments would have no fixed
        // order.
        for (PIXEL_YC& p : *frame) p = {luma(), static_cast<int16_t>(rng()), static_cast<int16_t>(rng())};
    }
    return f;
}

// Rebuilt values near the lumas, with halves, negatives, huge values and NaN among them.
float random_rebuilt(std::mt19937& rng, int32_t y)
{
    // Five special kinds come up once in sixteen each. The other eleven give y plus a multiple of
    // an eighth between -10 and 9.875, which lands on both sides of the small thresholds.
    switch (rng() % 16) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        // 3.0e9 is beyond the 32-bit integer range, so a float to integer conversion cannot
        // represent it. Both variants must still come to the same pixel.
        case 1: return (rng() % 2 != 0 ? 1.0f : -1.0f) * 3.0e9f;
        // Exactly halfway between two integers, where two ways of rounding would part.
        case 2: return static_cast<float>(y) + (rng() % 2 != 0 ? 0.5f : -0.5f);
        // From -0.0 down to -4.875 in eighths, whatever y is.
        case 3: return -static_cast<float>(rng() % 40) / 8.0f;
        // From -70000 to 69999, so some values lie past either end of a 16-bit luma.
        case 4: return static_cast<float>(rng() % 140000) - 70000.0f;
        default: return static_cast<float>(y) + static_cast<float>(static_cast<int32_t>(rng() % 160) - 80) / 8.0f;
    }
}

// The lumas of prev and next as planes, and those frames with other lumas in their pixels: a
// write-back handed both must decide from the planes alone.
struct luma_planes {
    // prev and next keep the true lumas, while the pixel copies keep only the true chroma. Both
    // are indexed like the frames, with stride max_w.
    std::vector<int16_t> prev, next;
    std::vector<PIXEL_YC> prev_pixels, next_pixels;
    explicit luma_planes(const test_frames& f) : prev_pixels(f.prev), next_pixels(f.next)
    {
        for (size_t k = 0; k < f.prev.size(); ++k) {
            prev.push_back(f.prev[k].y);
            next.push_back(f.next[k].y);
            // Flipping bits guarantees a luma different from the plane's at every pixel. For 100
            // the pixel in prev_pixels gets -101, and the one in next_pixels gets 100 ^ 0x5555 =
            // 21809, so a kernel that reads them sees differences far above the small thresholds.
            prev_pixels[k].y = static_cast<int16_t>(~f.prev[k].y);
            next_pixels[k].y = static_cast<int16_t>(f.next[k].y ^ 0x5555);
        }
    }
};

// The same frames with prev and next from the planes (row `row` on, for a row's frames).
column_frames with_planes_of(column_frames f, const luma_planes& planes)
{
    // f is a copy, so the caller's frames stay on the pixels. The result points into planes, which
    // must outlive it, and keeps the edit pointer it came with, which a caller that writes must
    // set to its own picture.
    f.prev = planes.prev_pixels.data();
    f.next = planes.next_pixels.data();
    f.prev_lumas = planes.prev.data();
    f.next_lumas = planes.next.data();
    return f;
}
row_frames with_planes_of(row_frames f, const luma_planes& planes, std::ptrdiff_t row)
{
    // row is added straight to the pointers, so it is an offset in pixels and not a row number.
    // The callers pass f.max_w to reach row 1.
    f.prev = planes.prev_pixels.data() + row;
    f.next = planes.next_pixels.data() + row;
    f.prev_lumas = planes.prev.data() + row;
    f.next_lumas = planes.next.data() + row;
    return f;
}

// The ends of the list force an answer where a difference must be greater than the threshold, as
// in the changing_groups test. With -1 even equal lumas pass, and with 65535 nothing does, since
// two 16-bit lumas are never further apart.
int32_t random_threshold(std::mt19937& rng)
{
    const int32_t choices[] = {-1, 0, 1, 2, 3, 5, 65535};
    // The 7 is the length of choices and has to change with it.
    return choices[rng() % 7];
}

// Twin and AVX2 variant each rewrite their own copy of the same edit frame, with the same
// thresholds and rebuilt values, and the copies must end up equal. Both then repeat the work from
// luma planes and must reach the same picture.
TEST(line_rows, column_write_back_matches_the_twin)
{
    const line_rows_kernels* wide = wide_variant();
    if (wide == nullptr) GTEST_SKIP() << "no wide variant runs here";
    std::mt19937 rng(wavelet_test::check_seed());
    struct block_case {
        int32_t w, c0, lanes;
    };
    // The first block, one in the middle, the last the wide step takes, one ending on the last
    // column and narrower blocks, which go to the twin.
    const block_case cases[] = {{9, 0, 8}, {24, 7, 8}, {24, 15, 8}, {24, 16, 8}, {10, 2, 4}, {10, 9, 1}, {10, 0, 1}};
    int32_t rewritten = 0;
    for (const block_case& b : cases) {
        for (int32_t round = 0; round < 40; ++round) {
            // Rounds 7, 15, 23, 31 and 39 take lumas from the full range, and the other 35 stay in
            // the narrow band.
            const bool wide_range = round % 8 == 7;
            test_frames f = random_frames(rng, b.w, 12, wide_range);
            // Both arrays are packed by lane, so row r and lane l sit at r * lanes + l, without
            // the frame's stride.
            std::vector<float> rebuilt(static_cast<size_t>(f.h) * b.lanes), lumas(rebuilt.size());
            for (int32_t r = 0; r < f.h; ++r) {
                for (int32_t l = 0; l < b.lanes; ++l) {
                    const int32_t y = f.edit[static_cast<size_t>(r * f.max_w + b.c0 + l)].y;
                    rebuilt[static_cast<size_t>(r * b.lanes + l)] = random_rebuilt(rng, y);
                    // These are the lumas from before any write-back. The edit frame is rewritten
                    // in place, so its left neighbours may already be new when a pixel is judged,
                    // while this array keeps the old values.
                    lumas[static_cast<size_t>(r * b.lanes + l)] = static_cast<float>(y);
                }
            }
            std::vector<PIXEL_YC> want = f.edit, got = f.edit;
            // The thresholds are drawn once here, and every later call in the round uses this
            // struct or a copy of it. Drawing again for the second variant would compare two
            // different problems.
            column_frames args{want.data(), f.prev.data(), f.next.data(),         f.w,
                               f.max_w,     f.h,           random_threshold(rng), random_threshold(rng)};
            line_rows_kernels_c.write_back_columns(args, b.c0, b.lanes, lumas.data(), rebuilt.data());
            args.edit = got.data();
            wide->write_back_columns(args, b.c0, b.lanes, lumas.data(), rebuilt.data());
            ASSERT_TRUE(want == got) << "w " << b.w << " c0 " << b.c0 << " lanes " << b.lanes << " round " << round
                                     << " thresholds " << args.neighbour_threshold << " " << args.change_threshold;
            // Counts rounds in which some pixel changed, not pixels. There are 7 * 40 = 280 rounds
            // in all.
            if (!(want == f.edit)) ++rewritten;
            // The same from luma planes, by both variants.
            const luma_planes planes(f);
            column_frames with_planes = with_planes_of(args, planes);
            for (const line_rows_kernels* ops : {&line_rows_kernels_c, wide}) {
                std::vector<PIXEL_YC> from_planes = f.edit;
                // Each variant starts again from the untouched edit frame. A picture that has been
                // written back once would give other neighbours and so other decisions.
                with_planes.edit = from_planes.data();
                ops->write_back_columns(with_planes, b.c0, b.lanes, lumas.data(), rebuilt.data());
                ASSERT_TRUE(want == from_planes) << ops->name << " from planes, w " << b.w << " c0 " << b.c0
                                                 << " lanes " << b.lanes << " round " << round;
            }
        }
    }
    EXPECT_GT(rewritten, 100);  // the decisions were taken, not skipped
}

// Checks one row at a time, the middle one of three, so that the rows above and below exist. The
// widths give rows shorter than eight pixels, exact multiples of eight, and tails of one (9) and
// seven (23).
TEST(line_rows, row_write_back_matches_the_twin)
{
    const line_rows_kernels* wide = wide_variant();
    if (wide == nullptr) GTEST_SKIP() << "no wide variant runs here";
    std::mt19937 rng(wavelet_test::check_seed() + 1);
    int32_t rewritten = 0;
    for (int32_t w : {1, 7, 8, 9, 23, 720}) {
        for (int32_t round = 0; round < 30; ++round) {
            test_frames f = random_frames(rng, w, 3, round % 8 == 7);
            // Exactly w floats with nothing behind them, so write_back_row has no room to read
            // past the last pixel.
            std::vector<float> line(static_cast<size_t>(w));
            for (int32_t j = 0; j < w; ++j)
                line[static_cast<size_t>(j)] = random_rebuilt(rng, f.edit[static_cast<size_t>(f.max_w + j)].y);
            std::vector<PIXEL_YC> want = f.edit, got = f.edit;
            const int32_t neighbour = random_threshold(rng), temporal = random_threshold(rng);
            // The row and its two neighbours all come from the vector passed in, so each variant
            // sees only its own rewritten picture. prev, next and the thresholds are shared.
            auto frames_of = [&](std::vector<PIXEL_YC>& edit) {
                return row_frames{edit.data() + f.max_w,
                                  f.prev.data() + f.max_w,
                                  f.next.data() + f.max_w,
                                  edit.data(),
                                  edit.data() + 2 * f.max_w,
                                  w,
                                  neighbour,
                                  temporal};
            };
            line_rows_kernels_c.write_back_row(frames_of(want), line.data());
            wide->write_back_row(frames_of(got), line.data());
            ASSERT_TRUE(want == got) << "w " << w << " round " << round << " thresholds " << neighbour << " "
                                     << temporal;
            if (!(want == f.edit)) ++rewritten;
            // The same from luma planes, by both variants.
            const luma_planes planes(f);
            for (const line_rows_kernels* ops : {&line_rows_kernels_c, wide}) {
                std::vector<PIXEL_YC> from_planes = f.edit;
                const row_frames with_planes = with_planes_of(frames_of(from_planes), planes, f.max_w);
                ops->write_back_row(with_planes, line.data());
                ASSERT_TRUE(want == from_planes) << ops->name << " from planes, w " << w << " round " << round;
            }
        }
    }
    EXPECT_GT(rewritten, 50);
}

// Loads a block of lumas into packed floats between two guards and compares the buffers with
// guards included, then ties the result to the input so that two variants wrong in the same way
// would not pass.
TEST(line_rows, luma_loads_match_the_twin_and_stay_in_place)
{
    const line_rows_kernels* wide = wide_variant();
    if (wide == nullptr) GTEST_SKIP() << "no wide variant runs here";
    std::mt19937 rng(wavelet_test::check_seed() + 2);
    // 40 rows: more than the rows a column block's loads fetch ahead.
    for (const auto& [lanes, rows] : {std::pair{1, 3}, {4, 3}, {8, 3}, {8, 40}, {13, 3}, {720, 3}}) {
        const test_frames f = random_frames(rng, lanes, rows, true);
        constexpr int32_t guard = 8;
        const size_t count = static_cast<size_t>(f.h) * lanes + 2 * guard;
        // The guards are eight floats of -7 on each side. For 4 lanes and 3 rows count is 28, the
        // output takes 8 to 19, and 7 and 20 are the nearest guard floats.
        std::vector<float> want(count, -7.0f), got(count, -7.0f);
        line_rows_kernels_c.load_lumas(f.edit.data(), f.max_w, f.h, lanes, want.data() + guard);
        wide->load_lumas(f.edit.data(), f.max_w, f.h, lanes, got.data() + guard);
        ASSERT_EQ(0, std::memcmp(want.data(), got.data(), count * sizeof(float)))
            << "lanes " << lanes << " rows " << rows;
        EXPECT_EQ(-7.0f, got[guard - 1]);
        EXPECT_EQ(-7.0f, got[count - guard]);
        // The last pixel of the last row must be the last float of the output. For 4 lanes and 3
        // rows with stride 7, that is edit[17] in got[19].
        EXPECT_EQ(static_cast<float>(f.edit[static_cast<size_t>((rows - 1) * f.max_w + lanes - 1)].y),
                  got[count - guard - 1]);
    }
}

// Runs of alternating details around the limits, with zeros of both signs, NaN and infinities.
TEST(line_rows, column_suppressor_matches_the_twin)
{
    if (cpu_machine_set() < cpu_set_avx2) GTEST_SKIP() << "no wide variant runs here";
    const d4_lanes_kernels* const wide = &d4_lanes_kernels_for(cpu_set_avx2);
    const d4_lanes_kernels& twin = d4_lanes_kernels_c8;  // the same eight-lane layout
    ASSERT_EQ(wide->lanes, twin.lanes);
    std::mt19937 rng(wavelet_test::check_seed() + 3);
    // 512 rows of eight lanes, with row i / 8 and lane i % 8 for float i. The blocks and the count
    // of zeroed values concern only the second half, rows 256 to 511.
    constexpr size_t block = 512 * 8;
    aligned_floats want_line(block), got_line(block), want_scratch(block), got_scratch(block);
    const float limits[] = {0.0f, 20.0f, 100.0f, 250.0f, 1.0e9f};
    int32_t zeroed = 0;
    for (int32_t round = 0; round < 60; ++round) {
        const float magnitude = static_cast<float>(10 + rng() % 200);
        for (size_t i = 0; i < block; ++i) {
            // The sign depends on the row alone, so the values down each lane alternate.
            const float sign = ((i / 8) % 2 != 0) ? 1.0f : -1.0f;
            float x = sign * (magnitude + static_cast<float>(rng() % 40));
            switch (rng() % 24) {
                case 0: x = 0.0f; break;
                case 1: x = -0.0f; break;
                case 2: x = std::numeric_limits<float>::quiet_NaN(); break;
                // The infinity has the opposite of the row's sign, so it also breaks the
                // alternation, as the plain sign flip below does.
                case 3: x = -sign * std::numeric_limits<float>::infinity(); break;
                case 4: x = -x; break;
                default: break;
            }
            want_line.data()[i] = got_line.data()[i] = x;
            // Adds the nonzero values before the run, and the loop after it subtracts those still
            // nonzero, which leaves the number set to zero. Zeros of either sign are left out, and
            // a NaN counts as nonzero both times.
            if (i >= block / 2 && x != 0.0f) ++zeroed;  // less the survivors, counted below
        }
        const float same = limits[rng() % 5], opposite = limits[rng() % 5];
        // Some blocks of the run alone, by both variants, from the same run.
        const uint64_t blocks = (static_cast<uint64_t>(rng()) << 32 | rng()) | (round % 3 == 0 ? 1u : 0u);
        aligned_floats part_c(block), part_wide(block);
        // The suppressors work in place, so these copies and the one in before must be taken
        // before suppress_column changes the lines.
        std::memcpy(part_c.data(), want_line.data(), block * sizeof(float));
        std::memcpy(part_wide.data(), want_line.data(), block * sizeof(float));
        twin.suppress_column_blocks(part_c.data(), want_scratch.data(), same, opposite, blocks);
        wide->suppress_column_blocks(part_wide.data(), got_scratch.data(), same, opposite, blocks);
        const std::vector<float> before(want_line.data(), want_line.data() + block);
        twin.suppress_column(want_line.data(), want_scratch.data(), same, opposite);
        wide->suppress_column(got_line.data(), got_scratch.data(), same, opposite);
        for (size_t i = 0; i < block; ++i) {
            // Comparing bytes lets a NaN equal itself and tells -0.0 from 0.0, neither of which ==
            // would do.
            ASSERT_EQ(0, std::memcmp(&want_line.data()[i], &got_line.data()[i], sizeof(float)))
                << "round " << round << " row " << i / 8 << " lane " << i % 8 << " limits " << same << " " << opposite;
            if (i >= block / 2 && want_line.data()[i] != 0.0f) --zeroed;
            const size_t row = i / 8;
            // Row 270 belongs to bit (270 - 256) / 4 = 3. Rows below 256 belong to no block.
            const bool taken = row >= 256 && ((blocks >> ((row - 256) / 4)) & 1u) != 0;
            // A chosen block must come out as in the run over the whole column, even when the
            // blocks beside it were not chosen. Everything else must keep its old bits.
            const float expected = taken ? want_line.data()[i] : before[i];
            ASSERT_EQ(0, std::memcmp(&expected, &part_c.data()[i], sizeof(float)))
                << "twin, blocks, round " << round << " row " << row;
            ASSERT_EQ(0, std::memcmp(&expected, &part_wide.data()[i], sizeof(float)))
                << "wide, blocks " << std::hex << blocks << std::dec << ", round " << round << " row " << row;
        }
    }
    EXPECT_GT(zeroed, 1000);  // coefficients the suppressors set to zero
}

// The rows the vertical write-back may rewrite, by column block: both variants against the
// definition, with thresholds at the differences of a narrow band of lumas (and the ends of the
// range), from the pixels and from luma planes, for blocks of eight and of four columns.
TEST(line_rows, changing_groups_are_the_blocks_that_differ_from_both_frames)
{
    // A null variant is passed over in the loop below, so the twin is checked against the
    // definition on every machine.
    const line_rows_kernels* wide = wide_variant();
    std::mt19937 rng(wavelet_test::check_seed() + 4);
    int32_t found = 0, none = 0;
    for (int32_t round = 0; round < 60; ++round) {
        // At least 9 columns, so that there is always one group of eight: (9 - 1) / 8 = 1.
        const int32_t w = round % 4 == 0 ? 720 : 9 + static_cast<int32_t>(rng() % 40);
        test_frames f = random_frames(rng, w, 4, round % 8 == 7);
        // Most pixels the same in all three frames, so that whole blocks stay unchanged.
        for (size_t at = 0; at < f.edit.size(); ++at) {
            // Only one pixel in forty keeps its own lumas, so about four blocks of eight in five
            // have none. Without this nearly every block would change at the small thresholds.
            if (rng() % 40 != 0) f.prev[at].y = f.next[at].y = f.edit[at].y;
        }
        // With 65534 only the largest difference, between -32768 and 32767, still passes, and with
        // 65535 none does.
        const int32_t choices[] = {-1, 0, 1, 2, 3, 5, 65534, 65535};
        const int32_t change = choices[rng() % 8];
        const luma_planes planes(f);
        for (const int32_t lanes : {8, 4}) {
            // The last column never belongs to a group. With 16 columns and eight lanes there is
            // one group, and columns 8 to 15 are left out; with 17 there are two.
            const int32_t groups = (w - 1) / lanes;
            for (int32_t r = 0; r < f.h; ++r) {
                // Starting from 0x10 shows that changing_groups adds its bit to the word and keeps
                // those already there. A changing group must end as 0x14 and a quiet one as 0x10.
                std::vector<uint64_t> want(static_cast<size_t>(groups), 0x10);
                for (int32_t g = 0; g < groups; ++g) {
                    for (int32_t l = 0; l < lanes; ++l) {
                        const size_t at = static_cast<size_t>(r * f.max_w + g * lanes + l);
                        const int32_t y = f.edit[at].y;
                        // One and the same pixel must differ from both frames. A pixel that
                        // differs only from prev and another that differs only from next do not
                        // mark the group between them.
                        if (std::abs(y - f.prev[at].y) > change && std::abs(y - f.next[at].y) > change) {
                            want[static_cast<size_t>(g)] |= 0x4;
                        }
                    }
                    (want[static_cast<size_t>(g)] != 0x10 ? found : none) += 1;
                }
                column_frames args{f.edit.data(), f.prev.data(), f.next.data(), f.w, f.max_w, f.h, 0, change};
                column_frames with_planes = with_planes_of(args, planes);
                for (const line_rows_kernels* ops : {&line_rows_kernels_c, wide}) {
                    if (ops == nullptr) continue;
                    for (const column_frames* frames : {&args, &with_planes}) {
                        std::vector<uint64_t> got(static_cast<size_t>(groups), 0x10);
                        // The frames start at row 0 and r picks the row, unlike row_frames, whose
                        // pointers already stand on the row.
                        ops->changing_groups(*frames, r, lanes, groups, 0x4, got.data());
                        ASSERT_EQ(want, got)
                            << ops->name << (frames == &args ? "" : " from planes") << ", round " << round << " w " << w
                            << " row " << r << " lanes " << lanes << " threshold " << change;
                    }
                }
            }
        }
    }
    EXPECT_GT(found, 200);
    EXPECT_GT(none, 200);
}

// The horizontal write-back's row: the lumas loaded as load_lumas loads them, and the blocks of the
// line that hold pixels which differ from both frames, by both variants, from the pixels and from
// luma planes.
TEST(line_rows, changing_row_loads_the_row_and_finds_its_blocks)
{
    // Null is passed over below, as in the test before.
    const line_rows_kernels* wide = wide_variant();
    std::mt19937 rng(wavelet_test::check_seed() + 5);
    int32_t found = 0, none = 0;
    for (int32_t round = 0; round < 80; ++round) {
        const int32_t widths[] = {1, 7, 8, 15, 16, 17, 33, 100, 720};
        const int32_t w = widths[round % 9];
        test_frames f = random_frames(rng, w, 3, round % 8 == 7);
        for (size_t at = 0; at < f.edit.size(); ++at) {
            if (rng() % 8 != 0) f.prev[at].y = f.next[at].y = f.edit[at].y;
        }
        const int32_t choices[] = {-1, 0, 1, 2, 3, 5, 65534, 65535};
        const int32_t temporal = choices[rng() % 8];
        // The row's first pixel goes to line[pad]. A pad of 3 moves the limits of the 16-float
        // blocks against the pixels, so a kernel that took 8 for granted would fail.
        const int32_t pad = round % 5 == 4 ? 3 : 8;
        uint64_t want = 0;
        // The floats before pad and the eight after the row stay at -5, and the comparison at the
        // end covers them too.
        std::vector<float> want_line(static_cast<size_t>(pad + w + 8), -5.0f);
        std::vector<uint64_t> want_pixels(static_cast<size_t>((w + 63) / 64), 0);
        line_rows_kernels_c.load_lumas(f.edit.data() + f.max_w, f.max_w, 1, w, want_line.data() + pad);
        for (int32_t j = 0; j < w; ++j) {
            const size_t at = static_cast<size_t>(f.max_w + j);
            const int32_t y = f.edit[at].y;
            if (std::abs(y - f.prev[at].y) > temporal && std::abs(y - f.next[at].y) > temporal) {
                // This bit counts blocks of 16 floats from the start of the line, so the pad is
                // included: with pad 8, pixel 7 is in block 0 and pixel 8 in block 1. At most 8 +
                // 719 = 727 gives bit 45, which fits the word.
                want |= uint64_t{1} << ((pad + j) / 16);
                // These bits count from the row's first pixel, without the pad.
                want_pixels[static_cast<size_t>(j / 64)] |= uint64_t{1} << (j % 64);
            }
        }
        (want != 0 ? found : none) += 1;
        const luma_planes planes(f);
        row_frames args{f.edit.data() + f.max_w,
                        f.prev.data() + f.max_w,
                        f.next.data() + f.max_w,
                        f.edit.data(),
                        f.edit.data() + 2 * f.max_w,
                        w,
                        0,
                        temporal};
        row_frames with_planes = with_planes_of(args, planes, f.max_w);
        for (const line_rows_kernels* ops : {&line_rows_kernels_c, wide}) {
            if (ops == nullptr) continue;
            for (const row_frames* frames : {&args, &with_planes}) {
                std::vector<float> line(want_line.size(), -5.0f);
                // Starting with all bits set shows that the kernel writes every word in full, with
                // zeros for quiet pixels and for the bits past w in the last word.
                std::vector<uint64_t> pixels(want_pixels.size(), ~uint64_t{0});
                EXPECT_EQ(want, ops->load_changing_row(*frames, pad, line.data(), pixels.data()))
                    << ops->name << (frames == &args ? "" : " from planes") << ", w " << w << " threshold " << temporal
                    << " pad " << pad;
                EXPECT_EQ(want_pixels, pixels) << ops->name << " changing pixels, w " << w;
                EXPECT_EQ(0, std::memcmp(want_line.data(), line.data(), line.size() * sizeof(float)))
                    << ops->name << " loads, w " << w;
            }
        }
    }
    EXPECT_GT(found, 20);
    EXPECT_GT(none, 5);
}

// The row write-back from the row's changing pixels gives what the whole write-back gives, by both
// variants, on the rows and rebuilt values of the row write-back's test.
TEST(line_rows, row_write_back_of_changing_pixels_matches_the_whole_one)
{
    const line_rows_kernels* wide = wide_variant();
    std::mt19937 rng(wavelet_test::check_seed() + 6);
    int32_t rewritten = 0;
    // 64 and 65 pixels fill one word of changing bits exactly and then start a second one.
    for (int32_t w : {1, 7, 8, 9, 23, 64, 65, 720}) {
        for (int32_t round = 0; round < 30; ++round) {
            test_frames f = random_frames(rng, w, 3, round % 8 == 7);
            // The rebuilt values start at float 8, with eight zero floats on either side of the
            // row.
            std::vector<float> line(static_cast<size_t>(w) + 16);
            for (int32_t j = 0; j < w; ++j)
                line[static_cast<size_t>(j) + 8] = random_rebuilt(rng, f.edit[static_cast<size_t>(f.max_w + j)].y);
            const int32_t neighbour = random_threshold(rng), temporal = random_threshold(rng);
            auto frames_of = [&](std::vector<PIXEL_YC>& edit) {
                return row_frames{edit.data() + f.max_w,
                                  f.prev.data() + f.max_w,
                                  f.next.data() + f.max_w,
                                  edit.data(),
                                  edit.data() + 2 * f.max_w,
                                  w,
                                  neighbour,
                                  temporal};
            };
            std::vector<PIXEL_YC> want = f.edit;
            line_rows_kernels_c.write_back_row(frames_of(want), line.data() + 8);
            if (!(want == f.edit)) ++rewritten;
            for (const line_rows_kernels* ops : {&line_rows_kernels_c, wide}) {
                if (ops == nullptr) continue;
                std::vector<PIXEL_YC> got = f.edit;
                // load_changing_row writes the row's lumas to the line it is given. It gets a
                // buffer of its own here, because line already holds the rebuilt values that the
                // write-back needs.
                std::vector<float> loaded(line.size());
                std::vector<uint64_t> changing(static_cast<size_t>((w + 63) / 64));
                // The bits must be taken while got still holds the original row, since the
                // write-back changes the lumas they are worked out from. Both calls use the same
                // temporal threshold through frames_of.
                ops->load_changing_row(frames_of(got), 8, loaded.data(), changing.data());
                ops->write_back_row_changing(frames_of(got), line.data() + 8, changing.data());
                ASSERT_TRUE(want == got) << ops->name << " w " << w << " round " << round << " thresholds " << neighbour
                                         << " " << temporal;
            }
        }
    }
    // Of 8 * 30 = 240 rounds, more than 50 must have changed a pixel, since two write-backs that
    // did nothing would also agree.
    EXPECT_GT(rewritten, 50);
}

}  // namespace

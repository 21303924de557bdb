// Lane-block transforms against the table's column-0 operations, lane by lane, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "passes/fast/d4_lanes.h"
#include "passes/fast/d4_line.h"
#include "passes/fast/fast_passes.h"
#include "passes/pass_support.h"
#include "passes/passes.h"
#include "pipeline/pipeline.h"
#include "state/filter_state.h"
#include "wavelet/wavelet.h"

namespace {

struct lane_case {
    const char* op;
    wavelet_op table_op;
    int32_t length;  // n for the forward operations, m for the inverse ones
};

const lane_case lane_cases[] = {
    {"d4_forward", op_d4_forward, 1024},
    {"d4_forward", op_d4_forward, 16},
    {"d4_inverse", op_d4_inverse, 512},
    {"d4_inverse", op_d4_inverse, 8},
    {"d4_approx_forward", op_d4_approx_forward, 1024},
    {"d4_approx_forward", op_d4_approx_forward, 16},
    {"d4_approx_inverse", op_d4_approx_inverse, 512},
    {"d4_approx_inverse", op_d4_approx_inverse, 8},
};

// The kernels of every set this machine runs, and the 8-lane twins of the AVX2 layout after the c set.
std::vector<fast_kernels> variants_here()
{
    std::vector<fast_kernels> v{fast_kernels_for(cpu_set_c), fast_kernels_c8()};
    for (int32_t s = cpu_set_sse2; s <= cpu_machine_set(); ++s) v.push_back(fast_kernels_for(static_cast<cpu_set>(s)));
    return v;
}

d4_lanes_fn* lane_op(const d4_lanes_kernels& ops, wavelet_op op)
{
    switch (op) {
        case op_d4_forward: return ops.forward;
        case op_d4_inverse: return ops.inverse;
        case op_d4_approx_forward: return ops.approx_forward;
        default: return ops.approx_inverse;
    }
}

// Random lines with the values the passes meet (lumas, coefficients of either sign, exact zeros
// of both signs).
float random_sample(std::mt19937& rng)
{
    switch (rng() % 8) {
        case 0: return 0.0f;
        case 1: return -0.0f;
        case 2: return static_cast<float>(static_cast<int32_t>(rng() % 65536) - 32768);
        default: return std::uniform_real_distribution<float>(-300.0f, 300.0f)(rng);
    }
}

struct aligned_floats {
    explicit aligned_floats(size_t count) : storage(count + 16) {}
    float* data()
    {
        return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(storage.data()) + 63) & ~uintptr_t{63});
    }
    std::vector<float> storage;
};

TEST(lane_blocks, every_lane_matches_the_table_operation_bit_for_bit)
{
    for (const fast_kernels& kern : variants_here()) {
        const int32_t L = kern.lanes->lanes;
        for (const lane_case& c : lane_cases) {
            std::mt19937 rng(1234u + static_cast<uint32_t>(c.table_op) * 7u + static_cast<uint32_t>(c.length));
            const int32_t in_len = c.table_op == op_d4_approx_inverse ? c.length
                                   : c.table_op == op_d4_inverse      ? 2 * c.length
                                                                      : c.length;
            const int32_t out_len = c.table_op == op_d4_approx_inverse || c.table_op == op_d4_inverse ? 2 * c.length
                                                                                                      : c.length;
            aligned_floats src(static_cast<size_t>(in_len) * L), dst(static_cast<size_t>(out_len) * L);
            aligned_floats line(in_len), want(out_len);
            for (int32_t i = 0; i < in_len * L; ++i) src.data()[i] = random_sample(rng);
            // A canary in every output, so that an operation writing less (the approximation-only
            // forward keeps the detail half) is seen keeping it.
            for (int32_t i = 0; i < out_len * L; ++i) dst.data()[i] = 1000.0f + static_cast<float>(i % 97);
            const std::vector<float> src_before(src.data(), src.data() + in_len * L);
            // Full range: head and tail at the output count.
            const int32_t count = c.table_op == op_d4_approx_inverse ? 2 * c.length
                                  : c.table_op == op_d4_inverse      ? c.length
                                                                     : c.length / 2;
            lane_op(*kern.lanes, c.table_op)(src.data(), c.length, dst.data(), count, count);
            ASSERT_EQ(0, std::memcmp(src_before.data(), src.data(), sizeof(float) * in_len * L)) << kern.lanes->name;

            d4_transform_fn* plain = wavelet_transform(c.table_op, 0);
            for (int32_t lane = 0; lane < L; ++lane) {
                for (int32_t i = 0; i < in_len; ++i) line.data()[i] = src.data()[i * L + lane];
                for (int32_t i = 0; i < out_len; ++i)
                    want.data()[i] = 1000.0f + static_cast<float>((i * L + lane) % 97);
                plain(line.data(), c.length, want.data());
                for (int32_t i = 0; i < out_len; ++i) {
                    const float got = dst.data()[i * L + lane];
                    ASSERT_EQ(0, std::memcmp(&got, &want.data()[i], sizeof got))
                        << kern.lanes->name << " " << c.op << " n=" << c.length << " lane " << lane << " output " << i
                        << ": " << got << " vs " << want.data()[i];
                }
            }
        }
    }
}

// All-zero lines come out +0.0 everywhere, and computing only [0, head) and [tail, count) of a line
// whose other inputs are +0.0 gives exactly the full result.
TEST(lane_blocks, skipped_outputs_equal_the_computed_ones_where_inputs_are_zero)
{
    for (const fast_kernels& kern : variants_here()) {
        const int32_t L = kern.lanes->lanes;
        std::mt19937 rng(99);
        aligned_floats src(1024 * static_cast<size_t>(L)), full(1024 * static_cast<size_t>(L)),
            part(1024 * static_cast<size_t>(L));
        // Samples in [0, 200) and [1000, 1024), +0.0 elsewhere.
        for (int32_t r = 0; r < 1024; ++r) {
            for (int32_t l = 0; l < L; ++l) src.data()[r * L + l] = r < 200 || r >= 1000 ? random_sample(rng) : 0.0f;
        }
        struct part_case {
            const char* op;
            d4_lanes_fn* fn;
            d4_lanes_fn* over_zeros;
            int32_t length, count, head, tail;
        };
        const part_case cases[] = {
            {"forward", kern.lanes->forward, kern.lanes->forward_over_zeros, 1024, 512, 101, 498},
            {"approx_forward", kern.lanes->approx_forward, kern.lanes->approx_forward_over_zeros, 1024, 512, 100, 498},
            {"inverse", kern.lanes->inverse, kern.lanes->inverse_over_zeros, 512, 512, 201, 488},
            {"approx_inverse", kern.lanes->approx_inverse, kern.lanes->approx_inverse_over_zeros, 512, 1024, 404, 1000},
        };
        for (const part_case& c : cases) {
            std::memset(full.data(), 0x55, sizeof(float) * 1024 * L);
            std::memset(part.data(), 0x55, sizeof(float) * 1024 * L);
            // Inputs of the inverse ones: only the first 512 rows count for approx_inverse, and for
            // inverse rows [0, 200) and [1000, 1024) give A and D supports [0, 200) and [488, 512).
            c.fn(src.data(), c.length, full.data(), c.count, c.count);
            c.fn(src.data(), c.length, part.data(), c.head, c.tail);
            EXPECT_EQ(0, std::memcmp(full.data(), part.data(), sizeof(float) * 1024 * L))
                << kern.lanes->name << " " << c.op;
            // Over a destination of +0.0 the variant that stores nothing in the gap gives the same,
            // and over canaries it leaves exactly the gap's canaries (approx_forward: and the
            // untouched detail half).
            const size_t written = std::string(c.op) == "approx_forward" ? 512 : 1024;
            std::memset(part.data(), 0, sizeof(float) * 1024 * L);
            c.over_zeros(src.data(), c.length, part.data(), c.head, c.tail);
            EXPECT_EQ(0, std::memcmp(full.data(), part.data(), sizeof(float) * written * L))
                << kern.lanes->name << " " << c.op;
            std::memset(part.data(), 0x55, sizeof(float) * 1024 * L);
            c.over_zeros(src.data(), c.length, part.data(), c.head, c.tail);
            int32_t canaries = 0;
            for (int32_t i = 0; i < 1024 * L; ++i) {
                uint32_t bits;
                std::memcpy(&bits, part.data() + i, sizeof bits);
                if (bits == 0x55555555u) ++canaries;
            }
            const int32_t gap_rows = std::string(c.op) == "forward"          ? 2 * (c.tail - c.head)
                                     : std::string(c.op) == "inverse"        ? 2 * (c.tail - c.head)
                                     : std::string(c.op) == "approx_forward" ? (c.tail - c.head) + 512
                                                                             : c.tail - c.head;
            EXPECT_EQ(gap_rows * L, canaries) << kern.lanes->name << " " << c.op;
        }
    }
}

// The block operations against the whole ones: every output of a block taken has the whole
// operation's bits, and every other output keeps what it held (but for the approximation inverse's
// double-precision ends, which come together).
uint64_t random_blocks(std::mt19937& rng, int32_t blocks)
{
    const uint64_t all = blocks == 64 ? ~uint64_t{0} : (uint64_t{1} << blocks) - 1;
    switch (rng() % 6) {
        case 0: return uint64_t{1};
        case 1: return uint64_t{1} << (blocks - 1);
        case 2: return all;
        case 3: return blocks > 2 ? uint64_t{7} << (rng() % (blocks - 2)) : all;
        default: return (static_cast<uint64_t>(rng()) << 32 | rng()) & all;
    }
}

TEST(lane_blocks, block_operations_give_the_whole_operations_bits_in_their_blocks)
{
    for (const fast_kernels& kern : variants_here()) {
        const int32_t L = kern.lanes->lanes;
        std::mt19937 rng(31);
        struct block_case {
            const char* op;
            d4_lanes_fn* whole;
            d4_lanes_blocks_fn* blocks;
            int32_t length, count;  // count: the whole operation's outputs, for head and tail
        };
        // The vertical pass's lengths, and the shortest ones.
        const block_case cases[] = {
            {"forward", kern.lanes->forward, kern.lanes->forward_blocks, 512, 256},
            {"forward", kern.lanes->forward, kern.lanes->forward_blocks, 16, 8},
            {"inverse", kern.lanes->inverse, kern.lanes->inverse_blocks, 256, 256},
            {"inverse", kern.lanes->inverse, kern.lanes->inverse_blocks, 8, 8},
            {"approx_forward", kern.lanes->approx_forward, kern.lanes->approx_forward_blocks, 512, 256},
            {"approx_forward", kern.lanes->approx_forward, kern.lanes->approx_forward_blocks, 16, 8},
            {"approx_inverse", kern.lanes->approx_inverse, kern.lanes->approx_inverse_blocks, 256, 512},
            {"approx_inverse", kern.lanes->approx_inverse, kern.lanes->approx_inverse_blocks, 8, 16},
        };
        aligned_floats src(1024 * static_cast<size_t>(L)), want(1024 * static_cast<size_t>(L)),
            got(1024 * static_cast<size_t>(L));
        for (const block_case& c : cases) {
            const std::string op = c.op;
            const bool sample_out = op == "inverse" || op == "approx_inverse";
            const int32_t rows = sample_out ? 2 * c.length : c.length;  // destination rows written by the whole
            const int32_t m = sample_out ? c.length : c.length / 2;
            const int32_t block_count = m / 4;
            for (int32_t round = 0; round < 12; ++round) {
                for (int32_t i = 0; i < 1024 * L; ++i) src.data()[i] = random_sample(rng);
                const uint64_t blocks = random_blocks(rng, block_count);
                for (int32_t i = 0; i < 1024 * L; ++i)
                    want.data()[i] = got.data()[i] = 5000.0f + static_cast<float>(i % 89);
                c.whole(src.data(), c.length, want.data(), c.count, c.count);
                c.blocks(src.data(), c.length, got.data(), blocks);
                const bool ends = op == "approx_inverse" &&
                                  (blocks & (uint64_t{1} | uint64_t{1} << (block_count - 1))) != 0;
                for (int32_t r = 0; r < 1024; ++r) {
                    // The block of destination row r, or -1 for rows the operation never writes.
                    int32_t block = -1;
                    if (r < rows) block = sample_out ? r / 8 : (r % m) / 4;
                    if (op == "approx_forward" && r >= m) block = -1;
                    const bool taken = (block >= 0 && ((blocks >> block) & 1u) != 0) ||
                                       (ends && (r < 4 || (r >= 2 * m - 4 && r < 2 * m)));
                    for (int32_t l = 0; l < L; ++l) {
                        const float expected = taken ? want.data()[r * L + l]
                                                     : 5000.0f + static_cast<float>((r * L + l) % 89);
                        ASSERT_EQ(0, std::memcmp(&expected, &got.data()[r * L + l], sizeof(float)))
                            << kern.lanes->name << " " << op << " length " << c.length << " blocks " << std::hex
                            << blocks << std::dec << " row " << r << " lane " << l
                            << (taken ? " (taken)" : " (not taken)");
                    }
                }
            }
        }
    }
}

// The column suppressor for some blocks of the run: the rows taken as the whole suppressor leaves
// them, the others as they were.
TEST(lane_blocks, column_suppressor_blocks_match_the_whole_run)
{
    for (const fast_kernels& kern : variants_here()) {
        const int32_t L = kern.lanes->lanes;
        std::mt19937 rng(8);
        aligned_floats whole(512 * static_cast<size_t>(L)), part(512 * static_cast<size_t>(L)),
            scratch(512 * static_cast<size_t>(L));
        int32_t zeroed = 0;
        for (int32_t round = 0; round < 30; ++round) {
            for (int32_t r = 0; r < 512; ++r) {
                for (int32_t l = 0; l < L; ++l) {
                    const float sign = ((r + l) & 1) != 0 ? 1.0f : -1.0f;
                    const float v = sign * (40.0f + static_cast<float>(rng() % 80));
                    whole.data()[r * L + l] = part.data()[r * L + l] = rng() % 16 == 0 ? -v : v;
                }
            }
            const std::vector<float> before(whole.data(), whole.data() + 512 * L);
            const uint64_t blocks = random_blocks(rng, 64);
            kern.lanes->suppress_column(whole.data(), scratch.data(), 100.0f, 250.0f);
            kern.lanes->suppress_column_blocks(part.data(), scratch.data(), 100.0f, 250.0f, blocks);
            for (int32_t r = 0; r < 512; ++r) {
                const bool taken = r >= 256 && ((blocks >> ((r - 256) / 4)) & 1u) != 0;
                for (int32_t l = 0; l < L; ++l) {
                    const float expected = taken ? whole.data()[r * L + l] : before[r * L + l];
                    ASSERT_EQ(0, std::memcmp(&expected, &part.data()[r * L + l], sizeof(float)))
                        << kern.lanes->name << " round " << round << " blocks " << std::hex << blocks << std::dec
                        << " row " << r << " lane " << l;
                    if (taken && expected == 0.0f && before[r * L + l] != 0.0f) ++zeroed;
                }
            }
        }
        EXPECT_GT(zeroed, 100) << kern.lanes->name;
    }
}

// The lane column suppressor against the vertical pass's own, on runs of alternating coefficients
// whose magnitudes sit around the limits (zeros of both signs included).
TEST(lane_blocks, column_suppressor_matches_the_plain_one)
{
    filter_state st;
    ASSERT_EQ(1, start_filter_record(st, cpu_best_set()));
    for (const fast_kernels& kern : variants_here()) {
        const int32_t L = kern.lanes->lanes;
        std::mt19937 rng(7);
        aligned_floats block(512 * static_cast<size_t>(L)), scratch(512 * static_cast<size_t>(L)), line(512);
        for (int32_t round = 0; round < 20; ++round) {
            const float same_limit = static_cast<float>(20 * (round % 11));
            const float opposite_limit = static_cast<float>(50 * (round % 11));
            for (int32_t r = 0; r < 512; ++r) {
                for (int32_t l = 0; l < L; ++l) {
                    const float sign = ((r + l) & 1) != 0 ? 1.0f : -1.0f;
                    const uint32_t pick = rng() % 16;
                    float v = sign * (40.0f + static_cast<float>(rng() % 80)) + static_cast<float>(rng() % 7);
                    if (pick == 0) v = 0.0f;
                    if (pick == 1) v = -0.0f;
                    if (pick == 2) v = -v;
                    block.data()[r * L + l] = v;
                }
            }
            const std::vector<float> before(block.data(), block.data() + 512 * L);
            kern.lanes->suppress_column(block.data(), scratch.data(), same_limit, opposite_limit);
            for (int32_t l = 0; l < L; ++l) {
                for (int32_t r = 0; r < 512; ++r) line.data()[r] = before[r * L + l];
                suppress_column_dot_pattern(st, 0, line.data(), same_limit, opposite_limit);
                for (int32_t r = 0; r < 512; ++r) {
                    const float got = block.data()[r * L + l];
                    ASSERT_EQ(0, std::memcmp(&got, &line.data()[r], sizeof got))
                        << kern.lanes->name << " round " << round << " lane " << l << " entry " << r;
                }
            }
        }
    }
    filter_exit_state(st);
}

// The per-pixel rows of the temporal detail pass against the plain pass's 8-sample vectors: the
// kept coefficient (detail 1 of d4_forward_scalar) and the current sample rebuilt with a filtered
// coefficient (sample 4 of d4_inverse_scalar), with every variant; the kept ones split into even
// and odd pixels.
void check_temporal_pixel_rows(const std::vector<PIXEL_YC>& p, const std::vector<PIXEL_YC>& c,
                               const std::vector<PIXEL_YC>& n, const std::vector<float>& f)
{
    const int32_t count = static_cast<int32_t>(p.size());
    std::vector<float> kept_even(count), kept_odd(count), rebuilt(count);
    // The same lumas as planes of their own, as a host may keep them.
    std::vector<float> plane_even(count), plane_odd(count);
    std::vector<int16_t> plane_p(count), plane_c(count), plane_n(count);
    for (int32_t j = 0; j < count; ++j) {
        plane_p[j] = p[j].y;
        plane_c[j] = c[j].y;
        plane_n[j] = n[j].y;
    }
    for (const fast_kernels& kern : variants_here()) {
        std::vector<PIXEL_YC> lumas(count, PIXEL_YC{-7, 123, -456});
        kern.lanes->rebuilt_luma_row(p.data(), c.data(), n.data(), f.data(), count, lumas.data());
        kern.lanes->kept_row(p.data(), c.data(), n.data(), count, kept_even.data(), kept_odd.data());
        kern.lanes->kept_row_lumas(plane_p.data(), plane_c.data(), plane_n.data(), count, plane_even.data(),
                                   plane_odd.data());
        kern.lanes->rebuilt_row(p.data(), c.data(), n.data(), f.data(), count, rebuilt.data());
        for (int32_t j = 0; j < count; ++j) {
            float v[8] = {static_cast<float>(p[j].y), static_cast<float>(p[j].y), static_cast<float>(p[j].y),
                          static_cast<float>(p[j].y), static_cast<float>(c[j].y), static_cast<float>(n[j].y),
                          static_cast<float>(n[j].y), static_cast<float>(n[j].y)};
            float t[8], back[8];
            d4_forward_scalar(v, 8, t);
            const float kept = (j % 2 == 0 ? kept_even : kept_odd)[j / 2];
            ASSERT_EQ(0, std::memcmp(&t[5], &kept, sizeof(float))) << kern.lanes->name << " kept, pixel " << j;
            const float kept_from_planes = (j % 2 == 0 ? plane_even : plane_odd)[j / 2];
            ASSERT_EQ(0, std::memcmp(&t[5], &kept_from_planes, sizeof(float)))
                << kern.lanes->name << " kept from planes, pixel " << j;
            t[5] = f[j];
            d4_inverse_scalar(t, t + 4, 4, back);
            ASSERT_EQ(0, std::memcmp(&back[4], &rebuilt[j], sizeof(float)))
                << kern.lanes->name << " rebuilt, pixel " << j;
            ASSERT_EQ(truncate_to_luma(back[4]), lumas[j].y)
                << kern.lanes->name << " luma, pixel " << j << ": " << back[4];
            ASSERT_EQ(123, lumas[j].cb) << kern.lanes->name << " pixel " << j;
            ASSERT_EQ(-456, lumas[j].cr) << kern.lanes->name << " pixel " << j;
        }
        // The change marks of those lumas against the current frame's, every bit of every word
        // written (those past count 0), negative and extreme thresholds included.
        const int32_t words = (count + 63) / 64;
        for (const int32_t threshold : {-5, 0, 37, 32767}) {
            std::vector<uint64_t> marks(words + 1, ~uint64_t{0}), expected(words + 1, 0);
            expected[words] = ~uint64_t{0};
            for (int32_t j = 0; j < count; ++j) {
                const int32_t d = int32_t{c[j].y} - int32_t{lumas[j].y};
                expected[j / 64] |= static_cast<uint64_t>(std::abs(d) > threshold) << (j % 64);
            }
            kern.lanes->rebuilt_mark_row(p.data(), c.data(), n.data(), f.data(), count, threshold, marks.data());
            for (int32_t k = 0; k <= words; ++k) {
                ASSERT_EQ(expected[k], marks[k]) << kern.lanes->name << " threshold " << threshold << " word " << k;
            }
            std::vector<uint64_t> plane_marks(words + 1, ~uint64_t{0});
            kern.lanes->rebuilt_mark_row_lumas(plane_p.data(), plane_c.data(), plane_n.data(), f.data(), count,
                                               threshold, plane_marks.data());
            for (int32_t k = 0; k <= words; ++k) {
                ASSERT_EQ(expected[k], plane_marks[k])
                    << kern.lanes->name << " from planes, threshold " << threshold << " word " << k;
            }
        }
    }
}

// Random lumas of the whole 16-bit range and coefficients of both signs, zeros of both signs
// included; an odd count leaves a remainder for the narrow steps.
TEST(lane_blocks, temporal_pixel_rows_match_the_scalar_vectors)
{
    std::mt19937 rng(31337);
    constexpr int32_t count = 203;
    std::vector<PIXEL_YC> p(count), c(count), n(count);
    std::vector<float> f(count);
    auto luma = [&]() -> int16_t {
        return static_cast<int16_t>(rng() % 4 == 0 ? static_cast<int32_t>(rng() % 65536) - 32768
                                                   : static_cast<int32_t>(rng() % 4096));
    };
    for (int32_t j = 0; j < count; ++j) {
        p[j].y = luma();
        c[j].y = luma();
        n[j].y = rng() % 5 == 0 ? p[j].y : luma();
        f[j] = random_sample(rng);
    }
    // Coefficients whose samples leave the 32-bit range or are not numbers, for the lumas.
    const float odd_coefficients[] = {
        3.0e9f, -3.0e9f, 2.6e9f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
        4.0e4f, -4.0e4f};
    for (size_t i = 0; i < std::size(odd_coefficients); ++i) f[5 + 13 * i] = odd_coefficients[i];
    check_temporal_pixel_rows(p, c, n, f);
}

// Every luma of the 16-bit range in one frame, the other two +0 or all equal: the sums rounded
// to single on the way include exact ties (a few hundred over these rows), which must go to even.
TEST(lane_blocks, temporal_pixel_rows_round_every_single_luma_as_the_scalar_vectors)
{
    constexpr int32_t count = 65536;
    std::vector<float> f(count);
    std::mt19937 rng(4242);
    for (float& x : f) x = random_sample(rng);
    for (int32_t frame = 0; frame < 4; ++frame) {
        std::vector<PIXEL_YC> rows[3] = {std::vector<PIXEL_YC>(count), std::vector<PIXEL_YC>(count),
                                         std::vector<PIXEL_YC>(count)};
        for (int32_t j = 0; j < count; ++j) {
            const auto y = static_cast<int16_t>(j - 32768);
            for (int32_t r = 0; r < 3; ++r) rows[r][j].y = frame == 3 || r == frame ? y : int16_t{0};
        }
        SCOPED_TRACE(frame);
        check_temporal_pixel_rows(rows[0], rows[1], rows[2], f);
    }
}

// Coefficients that put the rebuilt sample within a few lumas of a mark threshold, on either side
// of the current luma, and at the ends of the 16-bit range, where a kernel that decides the marks
// from a rough sample has to take the exact one.
TEST(lane_blocks, temporal_marks_near_the_threshold_match_the_scalar_vectors)
{
    std::mt19937 rng(777);
    constexpr int32_t count = 4099;
    std::vector<PIXEL_YC> p(count), c(count), n(count);
    std::vector<float> f(count);
    const double h0 = 0.482962906f, h1 = 0.836516321f, h2 = 0.224143863f, h3 = -0.129409522f;
    for (int32_t j = 0; j < count; ++j) {
        const bool extreme = j % 16 == 15;
        auto luma = [&] { return static_cast<int16_t>(extreme ? 31000 + rng() % 1768 : rng() % 4096); };
        p[j].y = luma();
        c[j].y = luma();
        n[j].y = luma();
        if (extreme && j % 32 == 31) p[j].y = c[j].y = n[j].y = static_cast<int16_t>(-p[j].y);
        // The sample without the coefficient, then the coefficient that moves it to the target:
        // the current luma plus or minus a threshold (0 or 37) and up to three lumas more or less;
        // at the range's ends, around 32000 or 32768 in size (where the luma wraps).
        const double a1 = (h0 + h1) * p[j].y + h2 * c[j].y + h3 * n[j].y;
        const double a2 = h0 * c[j].y + (h1 + h2 + h3) * n[j].y;
        const double d2 = h3 * c[j].y + (h1 - h2 - h0) * n[j].y;
        const double rest = h3 * d2 + h0 * a2 + h2 * a1;
        const double off = (rng() % 2 == 0 ? 37.0 : 0.0) + (static_cast<double>(rng() % 97) - 48.0) / 16.0;
        double target = c[j].y + (rng() % 2 == 0 ? off : -off);
        if (extreme) {
            const double size = (rng() % 2 == 0 ? 32000.0 : 32768.0) + (static_cast<double>(rng() % 97) - 48.0) / 4.0;
            target = c[j].y < 0 ? -size : size;
        }
        f[j] = static_cast<float>((target - rest) / h1);
    }
    check_temporal_pixel_rows(p, c, n, f);
}

// The row kernels against the column-0 operations they stand for, on rows of width w (+0.0 past
// it) with every output computed and with the outputs that such a row leaves +0.0 skipped
// (generous bounds, computing more than the pass does), zeros of both signs among the samples.
TEST(lane_blocks, row_kernels_match_the_table_operations)
{
    const uint32_t seed = 2024u;
    std::mt19937 rng(seed);
    d4_transform_fn* forward = wavelet_transform(op_d4_forward, 0);
    d4_transform_fn* inverse = wavelet_transform(op_d4_inverse, 0);
    d4_transform_fn* approx_forward = wavelet_transform(op_d4_approx_forward, 0);
    d4_transform_fn* approx_inverse = wavelet_transform(op_d4_approx_inverse, 0);
    aligned_floats kept(1024), first(1024), smooth(1024), late(1024), rebuilt(1024), synthesis(1024);
    std::vector<float> even(d4_lanes_split_floats), odd(d4_lanes_split_floats), work(d4_lanes_row_work_floats),
        details(512), got_late(1024), got_approx(512);
    for (int32_t round = 0; round < 40; ++round) {
        const int32_t w = round % 4 == 0 ? 1024 : 1 + static_cast<int32_t>(rng() % 1024);
        for (int32_t i = 0; i < 1024; ++i) kept.data()[i] = i < w ? random_sample(rng) : 0.0f;
        forward(kept.data(), 1024, first.data());
        approx_inverse(first.data(), 512, smooth.data());
        forward(smooth.data(), 1024, late.data());
        // The synthesis of the late analysis with details that are +0.0 where the late ones are.
        for (int32_t i = 0; i < 1024; ++i) rebuilt.data()[i] = late.data()[i];
        for (int32_t k = 512; k < 1024; ++k) {
            if (rebuilt.data()[k] != 0.0f || std::signbit(rebuilt.data()[k])) rebuilt.data()[k] = random_sample(rng);
        }
        inverse(rebuilt.data(), 512, smooth.data());
        approx_forward(smooth.data(), 1024, synthesis.data());

        const int32_t half = (w + 1) / 2;
        const int32_t full_analysis[6] = {512, 512, 1024, 1024, 512, 512};
        const int32_t skipping_analysis[6] = {half + 2, 511, std::min(1024, w + 8), 1016, std::min(512, half + 8), 508};
        const int32_t full_synthesis[4] = {512, 512, 512, 512};
        const int32_t skipping_synthesis[4] = {std::min(512, half + 10), 506, std::min(512, half + 12), 504};
        for (const fast_kernels& kern : variants_here()) {
            for (bool skipping : {false, true}) {
                const std::string where = std::string(kern.lanes->name) + " w " + std::to_string(w) +
                                          (skipping ? " skipping" : " full") + ", seed " + std::to_string(seed) +
                                          " round " + std::to_string(round);
                for (int32_t k = 0; k < 512; ++k) {
                    even[k] = kept.data()[2 * k];
                    odd[k] = kept.data()[2 * k + 1];
                }
                std::fill(details.begin(), details.end(), 7.0f);
                std::fill(got_late.begin(), got_late.end(), 7.0f);
                std::fill(work.begin(), work.end(), 7.0f);
                kern.lanes->analyse_row(even.data(), odd.data(), skipping ? skipping_analysis : full_analysis,
                                        work.data(), details.data(), got_late.data(), got_late.data() + 512);
                ASSERT_EQ(0, std::memcmp(details.data(), first.data() + 512, sizeof(float) * 512)) << where;
                ASSERT_EQ(0, std::memcmp(got_late.data(), late.data(), sizeof(float) * 1024)) << where;

                std::fill(got_approx.begin(), got_approx.end(), 7.0f);
                kern.lanes->synthesise_row(rebuilt.data(), rebuilt.data() + 512,
                                           skipping ? skipping_synthesis : full_synthesis, work.data(),
                                           got_approx.data());
                ASSERT_EQ(0, std::memcmp(got_approx.data(), synthesis.data(), sizeof(float) * 512)) << where;
            }
        }
    }
}

// The column streams against the plain column steps, each lane a column with data in rows
// 0 .. h-1 (zeros of both signs among them) and +0.0 below, fed a few rows at a time; the frames
// the streams cannot serve are refused.
TEST(lane_blocks, column_streams_match_the_whole_column_steps)
{
    d4_transform_fn* forward = wavelet_transform(op_d4_forward, 0);
    d4_transform_fn* inverse = wavelet_transform(op_d4_inverse, 0);
    d4_transform_fn* approx_forward = wavelet_transform(op_d4_approx_forward, 0);
    d4_transform_fn* approx_inverse = wavelet_transform(op_d4_approx_inverse, 0);
    struct stream_case {
        int32_t h;
        float gain;
        int32_t rows_at_once;
    };
    const stream_case cases[] = {{16, 0.4f, 4},  {17, 1.6f, 1},  {100, 0.0f, 3}, {255, 0.04f, 2},
                                 {300, 2.0f, 1}, {479, 0.4f, 8}, {480, 3.6f, 8}, {477, 0.4f, 7}};
    column_stream_bounds unused;
    for (const stream_case& refused :
         {stream_case{15, 0.4f, 4}, stream_case{481, 0.4f, 4}, stream_case{100, -0.0f, 4}, stream_case{100, -0.4f, 4},
          stream_case{100, std::numeric_limits<float>::infinity(), 4},
          stream_case{100, std::numeric_limits<float>::quiet_NaN(), 4}}) {
        EXPECT_FALSE(column_stream_bounds_for(refused.h, refused.gain, unused)) << refused.h << " " << refused.gain;
    }
    aligned_floats line(1024), c(1024), a(1024), b(1024), want(1024);
    auto check = [&](const fast_kernels& kern, const stream_case& sc, int32_t W) {
        const std::string where = std::string(kern.lanes->name) + " h " + std::to_string(sc.h) + " gain " +
                                  std::to_string(sc.gain) + " rows " + std::to_string(sc.rows_at_once) + " width " +
                                  std::to_string(W);
        column_stream_bounds bounds;
        ASSERT_TRUE(column_stream_bounds_for(sc.h, sc.gain, bounds)) << where;
        std::mt19937 rng(static_cast<uint32_t>(sc.h * 31 + W));
        std::vector<float> columns(1024 * static_cast<size_t>(W), 0.0f), got(columns.size(), 7.0f);
        for (int32_t i = 0; i < sc.h * W; ++i) columns[i] = random_sample(rng);

        // Whatever the rings held before; the far ends cleared as a stream starts.
        aligned_floats state(static_cast<size_t>(column_stream_entries) * W), out(16 * static_cast<size_t>(W));
        for (int32_t i = 0; i < column_stream_entries * W; ++i) state.data()[i] = 7.0f;
        for (int32_t i = column_stream_kept * W; i < column_stream_entries * W; ++i) state.data()[i] = 0.0f;
        column_stream_progress progress{};
        int32_t rows_in = 0, rows_out = 0;
        while (rows_out < sc.h) {
            ASSERT_LE(rows_in, sc.h) << where << ": the stream stopped at row " << rows_out;
            const int32_t count = std::min(sc.rows_at_once, sc.h - rows_in);
            for (int32_t r = rows_in; r < rows_in + count; ++r) {
                column_stream_put_row(state.data(), W, r, columns.data() + r * W);
            }
            rows_in += count + (count == 0 ? 1 : 0);
            kern.lanes->stream_columns(state.data(), W, progress, bounds, std::min(rows_in, sc.h), out.data(), 16, W);
            const int32_t done = column_stream_rows_done(progress, bounds);
            ASSERT_LE(done - rows_out, 16) << where;
            for (; rows_out < done; ++rows_out) {
                std::memcpy(got.data() + rows_out * W, out.data() + (rows_out % 16) * W, sizeof(float) * W);
            }
        }
        for (int32_t column = 0; column < W; ++column) {
            for (int32_t r = 0; r < 1024; ++r) line.data()[r] = columns[r * W + column];
            forward(line.data(), 1024, c.data());
            approx_inverse(c.data(), 512, a.data());
            forward(a.data(), 1024, b.data());
            for (int32_t k = 512; k < 1024; ++k) {
                b.data()[k] = b.data()[k] * sc.gain;
                c.data()[k] = c.data()[k] * sc.gain;
            }
            inverse(b.data(), 512, a.data());
            approx_forward(a.data(), 1024, c.data());
            inverse(c.data(), 512, want.data());
            for (int32_t r = 0; r < sc.h; ++r) {
                const float g = got[r * W + column];
                ASSERT_EQ(0, std::memcmp(&g, &want.data()[r], sizeof g))
                    << where << " column " << column << " row " << r << ": " << g << " vs " << want.data()[r];
            }
        }
    };
    for (const fast_kernels& kern : variants_here()) {
        int32_t case_index = 0;
        for (const stream_case& sc : cases) {
            // One to three lane groups side by side.
            check(kern, sc, kern.lanes->lanes * (1 + case_index++ % 3));
            if (HasFatalFailure()) return;
        }
    }
    // How far the steps get in a call depends only on the height and the rows fed so far, never on
    // the lanes or the data: every height the temporal pass streams, fed as it feeds them.
    for (int32_t h = 16; h <= 480; ++h) {
        check(fast_kernels_for(cpu_set_c), {h, 0.4f, column_stream_rows_at_once}, 4);
        if (HasFatalFailure()) return;
    }
}

// A set's single-line transforms and its line suppressor.
struct line_kernels {
    const d4_line_kernels* d4;
    suppress_fn* suppress;
};

// Column 0 of the table, the reference.
line_kernels column_0()
{
    static const d4_line_kernels table{.name = "table",
                                       .forward = wavelet_transform(op_d4_forward, 0),
                                       .inverse = wavelet_transform(op_d4_inverse, 0),
                                       .approx_forward = wavelet_transform(op_d4_approx_forward, 0),
                                       .approx_inverse = wavelet_transform(op_d4_approx_inverse, 0),
                                       .forward_blocks = nullptr,
                                       .inverse_blocks = nullptr,
                                       .approx_forward_blocks = nullptr,
                                       .approx_inverse_blocks = nullptr,
                                       .dot_pattern = wavelet_suppress(0),
                                       .dot_pattern_blocks = nullptr,
                                       .by_blocks = false};
    return {&table, wavelet_suppress(0)};
}

// Every set this machine runs.
std::vector<line_kernels> variants_of_line()
{
    std::vector<line_kernels> v;
    for (int32_t s = cpu_set_c; s <= cpu_machine_set(); ++s) {
        const cpu_set set = static_cast<cpu_set>(s);
        v.push_back({&d4_line_kernels_for(set), d4_line_kernels_for(set).dot_pattern});
    }
    return v;
}

// The single-line variants against column 0 of the table at every length the steps treat
// differently (the wide steps, their wrapped ends, lengths they hand back to the table), with
// canaries around the destination and the suppressor's scratch and limit vectors compared too.
TEST(line_ops, every_variant_matches_column_0_bit_for_bit)
{
    const line_kernels table = column_0();
    filter_state want_st, got_st;
    ASSERT_EQ(1, start_filter_record(want_st, cpu_best_set()));
    ASSERT_EQ(1, start_filter_record(got_st, cpu_best_set()));
    struct op_case {
        const char* name;
        d4_transform_fn* d4_line_kernels::*op;
        bool inverse;
    };
    const op_case ops[] = {{"forward", &d4_line_kernels::forward, false},
                           {"inverse", &d4_line_kernels::inverse, true},
                           {"approx_forward", &d4_line_kernels::approx_forward, false},
                           {"approx_inverse", &d4_line_kernels::approx_inverse, true}};
    constexpr int32_t guard = 16;
    for (const line_kernels& v : variants_of_line()) {
        std::mt19937 rng(5150);
        for (int32_t n : {16, 24, 32, 48, 512, 1024}) {
            aligned_floats src(n), want(n + 2 * guard), got(n + 2 * guard);
            for (int32_t round = 0; round < 8; ++round) {
                for (int32_t i = 0; i < n; ++i) src.data()[i] = random_sample(rng);
                for (const op_case& c : ops) {
                    const int32_t length = c.inverse ? n / 2 : n;
                    for (int32_t i = 0; i < n + 2 * guard; ++i) want.data()[i] = got.data()[i] = -1.0e6f - i;
                    (table.d4->*c.op)(src.data(), length, want.data() + guard);
                    (v.d4->*c.op)(src.data(), length, got.data() + guard);
                    for (int32_t i = 0; i < n + 2 * guard; ++i) {
                        ASSERT_EQ(0, std::memcmp(&want.data()[i], &got.data()[i], sizeof(float)))
                            << v.d4->name << " " << c.name << " n=" << n << " entry " << i - guard << ": "
                            << want.data()[i] << " vs " << got.data()[i];
                    }
                }
                // The suppressor on the second half of a line, with alternating runs near the limits.
                aligned_floats line_want(2 * n), line_got(2 * n);
                for (int32_t i = 0; i < 2 * n; ++i) {
                    const float sign = (i & 1) != 0 ? 1.0f : -1.0f;
                    const uint32_t pick = rng() % 8;
                    float x = pick == 0 ? random_sample(rng)
                                        : sign * static_cast<float>(50 + rng() % 400) * (pick == 1 ? -1.0f : 1.0f);
                    line_want.data()[i] = line_got.data()[i] = x;
                }
                for (int32_t i = 0; i < 1024; ++i) want_st.line_a[i] = got_st.line_a[i] = static_cast<float>(i);
                const float lim_far = 340.0f, lim_mid = 250.0f, lim_near = static_cast<float>(100 * (round % 8));
                table.suppress(suppress_work_of(want_st), n, line_want.data(), lim_far, lim_mid, lim_near);
                v.suppress(suppress_work_of(got_st), n, line_got.data(), lim_far, lim_mid, lim_near);
                ASSERT_EQ(0, std::memcmp(line_want.data(), line_got.data(), sizeof(float) * 2 * n))
                    << v.d4->name << " suppress n=" << n << " round " << round;
                ASSERT_EQ(0, std::memcmp(want_st.line_a, got_st.line_a, sizeof(float) * 1024)) << v.d4->name;
                ASSERT_EQ(0, std::memcmp(want_st.lim_far_vec, got_st.lim_far_vec, sizeof(float) * 12)) << v.d4->name;
            }
        }
    }
    filter_exit_state(want_st);
    filter_exit_state(got_st);
}

// The wide line variant's block forms against column 0's whole operations: the outputs of the
// blocks taken with their bits, every other output as it was (but for the approximation inverse's
// double-precision ends, which come together); the suppressor's positions taken as the whole
// suppressor leaves them, in the line and in line_a, the others untouched.
TEST(line_ops, block_forms_give_column_0s_bits_in_their_blocks)
{
    if (cpu_machine_set() < cpu_set_avx2) GTEST_SKIP() << "no set with block forms runs here";
    const d4_line_kernels* const wide = &d4_line_kernels_for(cpu_set_avx2);
    suppress_blocks_fn* const suppress_blocks = d4_line_kernels_for(cpu_set_avx2).dot_pattern_blocks;
    ASSERT_NE(wide->forward_blocks, nullptr);
    ASSERT_NE(suppress_blocks, nullptr);
    const line_kernels table = column_0();
    filter_state want_st, got_st;
    ASSERT_EQ(1, start_filter_record(want_st, cpu_best_set()));
    ASSERT_EQ(1, start_filter_record(got_st, cpu_best_set()));
    struct op_case {
        const char* name;
        d4_transform_fn* d4_line_kernels::*whole;
        d4_line_blocks_fn* d4_line_kernels::*blocks;
        bool sample_out;  // outputs are samples (inverse ones), not coefficient pairs
    };
    const op_case ops[] = {
        {"forward", &d4_line_kernels::forward, &d4_line_kernels::forward_blocks, false},
        {"inverse", &d4_line_kernels::inverse, &d4_line_kernels::inverse_blocks, true},
        {"approx_forward", &d4_line_kernels::approx_forward, &d4_line_kernels::approx_forward_blocks, false},
        {"approx_inverse", &d4_line_kernels::approx_inverse, &d4_line_kernels::approx_inverse_blocks, true}};
    std::mt19937 rng(6160);
    int32_t zeroed = 0;
    for (int32_t n : {32, 1024}) {
        const int32_t m = n / 2, block_count = m / 8;
        aligned_floats src(n), want(n), got(n);
        for (int32_t round = 0; round < 16; ++round) {
            for (int32_t i = 0; i < n; ++i) src.data()[i] = random_sample(rng);
            const uint64_t blocks = random_blocks(rng, block_count);
            for (const op_case& c : ops) {
                const std::string op = c.name;
                for (int32_t i = 0; i < n; ++i) want.data()[i] = got.data()[i] = -1.0e6f - static_cast<float>(i);
                (table.d4->*c.whole)(src.data(), c.sample_out ? m : n, want.data());
                (wide->*c.blocks)(src.data(), c.sample_out ? m : n, got.data(), blocks);
                const bool ends = op == "approx_inverse" &&
                                  (blocks & (uint64_t{1} | uint64_t{1} << (block_count - 1))) != 0;
                for (int32_t i = 0; i < n; ++i) {
                    int32_t block = c.sample_out ? i / 16 : (i % m) / 8;
                    if (op == "approx_forward" && i >= m) block = -1;
                    const bool taken = (block >= 0 && ((blocks >> block) & 1u) != 0) || (ends && (i < 4 || i >= n - 4));
                    const float expected = taken ? want.data()[i] : -1.0e6f - static_cast<float>(i);
                    ASSERT_EQ(0, std::memcmp(&expected, &got.data()[i], sizeof(float)))
                        << op << " n=" << n << " blocks " << std::hex << blocks << std::dec << " entry " << i
                        << (taken ? " (taken)" : " (not taken)");
                }
            }
            // The suppressor on the detail half of the line, as the pass hands it in, with
            // alternating runs near the limits.
            aligned_floats whole(n), part(n);
            for (int32_t i = 0; i < n; ++i) {
                const float sign = (i & 1) != 0 ? 1.0f : -1.0f;
                const uint32_t pick = rng() % 8;
                whole.data()[i] = part.data()[i] = pick == 0 ? random_sample(rng)
                                                             : sign * static_cast<float>(50 + rng() % 400) *
                                                                   (pick == 1 ? -1.0f : 1.0f);
            }
            const std::vector<float> before(part.data(), part.data() + n);
            for (int32_t i = 0; i < 1024; ++i) want_st.line_a[i] = got_st.line_a[i] = static_cast<float>(i);
            const float lim_near = static_cast<float>(100 * (round % 8));
            table.suppress(suppress_work_of(want_st), m, whole.data(), 340.0f, 250.0f, lim_near);
            suppress_blocks(suppress_work_of(got_st), m, part.data(), 340.0f, 250.0f, lim_near, blocks);
            for (int32_t p = 0; p < m; ++p) {
                const bool taken = ((blocks >> (p / 8)) & 1u) != 0;
                const float in_line = taken ? whole.data()[m + p] : before[static_cast<size_t>(m + p)];
                const float in_scratch = taken ? want_st.line_a[p] : static_cast<float>(p);
                ASSERT_EQ(0, std::memcmp(&in_line, &part.data()[m + p], sizeof(float)))
                    << "suppress n=" << n << " blocks " << std::hex << blocks << std::dec << " position " << p;
                ASSERT_EQ(0, std::memcmp(&in_scratch, &got_st.line_a[p], sizeof(float))) << "line_a, position " << p;
                if (taken && in_line == 0.0f && before[static_cast<size_t>(m + p)] != 0.0f) ++zeroed;
            }
            ASSERT_EQ(0, std::memcmp(before.data(), part.data(), sizeof(float) * m)) << "the first half is left";
            for (int32_t i = m; i < 1024; ++i)
                ASSERT_EQ(static_cast<float>(i), got_st.line_a[i]) << "line_a past the run";
            ASSERT_EQ(0, std::memcmp(want_st.lim_far_vec, got_st.lim_far_vec, sizeof(float) * 12));
        }
    }
    EXPECT_GT(zeroed, 50);
    filter_exit_state(want_st);
    filter_exit_state(got_st);
}

}  // namespace

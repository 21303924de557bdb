// The pixel stages' kernels against their scalar twins and the plain classifier, and the fast
// pixel stages with every kernel set against the plain stages. Seeds are printed with every
// failure; QUILLFEN_CHECK_SEED replays a run with another one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "passes/fast/d4_lanes.h"
#include "passes/fast/fast_passes.h"
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_fast.h"
#include "pipeline/pixel_kernels.h"
#include "state/filter_state.h"
#include "tests/fast/stage_setup.h"

namespace {

uint32_t test_seed(uint32_t fallback)
{
    const char* text = std::getenv("QUILLFEN_CHECK_SEED");
    return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

// The AVX2 kernels where the processor runs them, else null.
const pixel_kernels* avx2_kernels_here()
{
    return cpu_machine_set() >= cpu_set_avx2 ? &pixel_kernels_for(cpu_set_avx2) : nullptr;
}

// The group kernels that run here: the scalar twin always, AVX2 where the processor has it.
std::vector<std::pair<const char*, repair_group_fn*>> group_kernels_here()
{
    std::vector<std::pair<const char*, repair_group_fn*>> v{{"c", repair_group_c}};
    if (avx2_kernels_here() != nullptr) v.push_back({"avx2", avx2_kernels_here()->repair_group});
    return v;
}

int16_t random_int16(std::mt19937& rng) { return static_cast<int16_t>(rng() & 0xffff); }

// A value of one of the kinds the kernels must take exactly: near either end of the range, anywhere
// in it, or a small one.
int16_t wild_value(std::mt19937& rng)
{
    switch (rng() % 4) {
        case 0: return static_cast<int16_t>(32767 - static_cast<int32_t>(rng() % 40));
        case 1: return static_cast<int16_t>(-32768 + static_cast<int32_t>(rng() % 40));
        case 2: return random_int16(rng);
        default: return static_cast<int16_t>(static_cast<int32_t>(rng() % 200) - 100);
    }
}

// The pair kernel where the processor has it.
repair_pairs_fn* pair_kernel_here()
{
    return avx2_kernels_here() != nullptr ? avx2_kernels_here()->repair_pairs : nullptr;
}

// Five frames (n-2 .. n+2) of 5 rows by 18 columns around row 2; the pixels under test are columns
// 1 .. 16: two groups of eight, or one pair.
constexpr int32_t patch_rows = 5, patch_cols = 18;

struct group_case {
    PIXEL_YC px[5][patch_rows][patch_cols];
};

// A value of the narrow range, at or near either of its ends now and then.
int16_t narrow_value(std::mt19937& rng, int32_t low, int32_t high)
{
    switch (rng() % 3) {
        case 0: return static_cast<int16_t>(low + static_cast<int32_t>(rng() % 3));
        case 1: return static_cast<int16_t>(high - static_cast<int32_t>(rng() % 3));
        default: return static_cast<int16_t>(low + static_cast<int32_t>(rng() % static_cast<uint32_t>(high - low + 1)));
    }
}

// Dot patterns of random amplitude near the thresholds, flipping from frame to frame, with scene
// cuts before or after frame n so that the shifted tries have work; or extreme values anywhere; or
// values across the narrow range, its ends included. Kinds 5 and 6 are a dot pattern and noise
// below black, where the sums the tries form are negative and round toward zero.
group_case random_group(std::mt19937& rng)
{
    group_case g{};
    const uint32_t kind = rng() % 7;
    const bool dark = kind == 5;
    const int32_t base = dark ? -static_cast<int32_t>(100 + rng() % 300) : static_cast<int32_t>(rng() % 2000) - 500;
    const int32_t amplitude = static_cast<int32_t>(rng() % (dark ? 60 : 160));
    const int32_t noise = 1 + static_cast<int32_t>(rng() % (rng() % 2 != 0 || dark ? 8 : 300));
    const int32_t chroma_noise = 1 + static_cast<int32_t>(rng() % 900);
    const int32_t cut = static_cast<int32_t>(rng() % 3);  // 0: none, 1: after n, 2: before n
    const int32_t cut_base = dark ? -static_cast<int32_t>(rng() % 400) : static_cast<int32_t>(rng() % 3000) - 1000;
    for (int32_t f = 0; f < 5; ++f) {
        for (int32_t r = 0; r < patch_rows; ++r) {
            for (int32_t c = 0; c < patch_cols; ++c) {
                PIXEL_YC& p = g.px[f][r][c];
                if (kind == 0) {
                    p = {wild_value(rng), wild_value(rng), wild_value(rng)};
                    continue;
                }
                if (kind == 6) {
                    // Noise below black, the sums the tries form negative and spread across the
                    // thresholds.
                    p = {static_cast<int16_t>(narrow_luma_low + static_cast<int32_t>(rng() % 120)),
                         static_cast<int16_t>(static_cast<int32_t>(rng() % 9) - 4),
                         static_cast<int16_t>(static_cast<int32_t>(rng() % 9) - 4)};
                    continue;
                }
                if (kind == 4) {
                    p = {narrow_value(rng, narrow_luma_low, narrow_luma_high),
                         narrow_value(rng, -narrow_chroma, narrow_chroma),
                         narrow_value(rng, -narrow_chroma, narrow_chroma)};
                    continue;
                }
                const bool in_cut = (cut == 1 && f >= 3) || (cut == 2 && f <= 1);
                const int32_t sign = ((r + c + f) & 1) != 0 ? 1 : -1;
                const int32_t y = (in_cut ? cut_base : base) + sign * amplitude + static_cast<int32_t>(rng() % noise) -
                                  noise / 2;
                p = {static_cast<int16_t>(y),
                     static_cast<int16_t>(static_cast<int32_t>(rng() % chroma_noise) - chroma_noise / 2),
                     static_cast<int16_t>(static_cast<int32_t>(rng() % chroma_noise) - chroma_noise / 2)};
            }
        }
    }
    return g;
}

TEST(pixel_kernels, group_kernels_decide_as_the_plain_classifier)
{
    const uint32_t seed = test_seed(5150);
    std::mt19937 rng(seed);
    test_filter tf;
    int(&track)[8] = tf.track;
    const FILTER& filter = tf.filter;
    const FILTER_PROC_INFO info = frame_info(patch_cols, patch_rows, patch_cols);
    const auto kernels = group_kernels_here();
    repair_pairs_fn* const pairs = pair_kernel_here();
    int32_t by_first = 0, by_shifted = 0, unsettled = 0, static_places = 0, pairs_judged = 0;
    for (int32_t round = 0; round < 30000; ++round) {
        // Mostly the track range; now and then values whose thresholds wrap in 16 bits.
        for (int& t : track) {
            t = rng() % 8 != 0 ? static_cast<int>(rng() % 11) : static_cast<int>(rng() % 8000) - 4000;
        }
        const group_case g = random_group(rng);
        const uint32_t candidates = rng() % 4 != 0 ? 0xffffu : (rng() & 0xffffu);
        const bool shifted_tries = rng() % 4 != 0;
        const classifier_thresholds t = thresholds_of(&filter).classifier;
        const int32_t restore_threshold = rng() % 8 != 0 ? static_cast<int32_t>(rng() % 200) - 20 : -1;

        // The planes the repair pass hands in: rows i-1 and i+1 of frames n-2 and n+2 absent. The
        // scalar split tells whether the rows are in the narrow range.
        int16_t planes[5][patch_rows][3][patch_cols + 8] = {};
        repair_rows rows{};
        bool narrow = true;
        for (int32_t f = 0; f < 5; ++f) {
            for (int32_t r = 0; r < patch_rows; ++r) {
                if ((f == 0 || f == 4) && (r == 1 || r == 3)) continue;
                narrow = pixel_kernels_c.split_row(g.px[f][r], patch_cols, planes[f][r][0], planes[f][r][1],
                                                   planes[f][r][2]) &&
                         narrow;
                for (int32_t k = 0; k < 3; ++k) rows.plane[f][r][k] = planes[f][r][k];
            }
        }

        // What the repair pass makes of each pixel with the plain classifier.
        repair_group_result want{};
        PIXEL_YC want_pixels[16];
        for (int32_t lane = 0; lane < 16; ++lane) {
            if ((candidates >> lane & 1u) == 0) continue;
            const int32_t j = 1 + lane;
            auto at = [&](int32_t f) { return &g.px[f][2][j]; };
            PIXEL_YC out{};
            if (classify_dot_pixel(thresholds_of(&filter).classifier, &info, at(1), at(2), at(3), &out, 0) != 0) {
                want.first |= 1u << lane;
                if (out == *at(2)) ++static_places;
            } else if (shifted_tries && (classify_dot_pixel(thresholds_of(&filter).classifier, &info, at(0), at(1),
                                                            at(2), &out, 1) != 0 ||
                                         classify_dot_pixel(thresholds_of(&filter).classifier, &info, at(2), at(3),
                                                            at(4), &out, -1) != 0)) {
                want.shifted |= 1u << lane;
            } else {
                ++unsettled;
            }
            want_pixels[lane] = out;
            if (((want.first | want.shifted) >> lane & 1u) != 0) {
                if (out.y != at(2)->y) want.moved |= 1u << lane;
                if (std::abs(out.y - at(2)->y) > restore_threshold) want.strong |= 1u << lane;
            }
        }
        by_first += __builtin_popcount(want.first);
        by_shifted += __builtin_popcount(want.shifted);

        // A kernel's view of lanes first .. first + width - 1: its results, and the row it built,
        // which holds frame n's pixels with a canary after them.
        auto check = [&](const std::string& where, int32_t first, int32_t width, const repair_group_result& got,
                         const PIXEL_YC* built) {
            const uint32_t mask = (1u << width) - 1;
            ASSERT_EQ(want.first >> first & mask, got.first) << where;
            ASSERT_EQ(want.shifted >> first & mask, got.shifted) << where;
            ASSERT_EQ(want.moved >> first & mask, got.moved) << where;
            ASSERT_EQ(want.strong >> first & mask, got.strong) << where;
            for (int32_t lane = first; lane < first + width; ++lane) {
                const bool settled = ((want.first | want.shifted) >> lane & 1u) != 0;
                // A settled pixel takes its output, any other keeps frame n's pixel.
                const PIXEL_YC expected = settled ? want_pixels[lane] : g.px[2][2][1 + lane];
                ASSERT_EQ(expected, built[1 + lane]) << where << " pixel written, lane " << lane;
            }
            ASSERT_EQ((PIXEL_YC{0x5a5a, -0x5a5a, 0x1234}), built[1 + first + width]) << where;
        };
        auto fresh_row = [&](PIXEL_YC(&built)[patch_cols]) {
            for (int32_t c = 0; c < patch_cols; ++c) built[c] = g.px[2][2][c];
        };
        const std::string where = " seed " + std::to_string(seed) + " round " + std::to_string(round);
        for (const auto& [name, kernel] : kernels) {
            for (const int32_t first : {0, 8}) {
                repair_group_result got{};
                PIXEL_YC built[patch_cols];
                fresh_row(built);
                built[1 + first + 8] = PIXEL_YC{0x5a5a, -0x5a5a, 0x1234};
                kernel(t, rows, 1 + first, candidates >> first & 0xffu, shifted_tries, restore_threshold,
                       built + 1 + first, got);
                check(std::string(name) + " group at " + std::to_string(1 + first) + where, first, 8, got, built);
            }
        }
        if (pairs != nullptr && narrow) {
            repair_group_result got[2]{};
            PIXEL_YC built[patch_cols];
            fresh_row(built);
            built[17] = PIXEL_YC{0x5a5a, -0x5a5a, 0x1234};
            // The same pair twice: each job takes its own result.
            const repair_pair_job jobs[2] = {{1, candidates}, {1, candidates}};
            pairs(t, rows, jobs, 2, shifted_tries, restore_threshold, built, got);
            check("avx2 pair, first job" + where, 0, 16, got[0], built);
            check("avx2 pair, second job" + where, 0, 16, got[1], built);
            ++pairs_judged;
        }
    }
    // Every outcome must have been reached often, or the comparison proves little.
    EXPECT_GT(by_first - static_places, 10000);
    EXPECT_GT(static_places, 10000);
    EXPECT_GT(by_shifted, 10000);
    EXPECT_GT(unsettled, 10000);
    if (pairs != nullptr) {
        EXPECT_GT(pairs_judged, 10000);
    }
}

#if defined(QUILLFEN_X86_KERNELS)
// The pair kernel's 16-bit roundings against the 32-bit ones of the group kernel, over every value
// they can meet: a half or a quarter of any 16-bit sum, a ninth of nine lumas of the narrow range
// (offset by 9 * 512) or of nine chromas.
TEST(pixel_kernels, narrow_roundings_match_the_wide_ones)
{
    if (avx2_kernels_here() == nullptr) GTEST_SKIP() << "no AVX2 here";
    std::vector<int16_t> s(65536), half(s.size()), quarter(s.size()), luma(s.size()), chroma(s.size());
    for (size_t k = 0; k < s.size(); ++k) s[k] = static_cast<int16_t>(static_cast<uint16_t>(k));
    narrow_roundings_avx2(s.data(), static_cast<int32_t>(s.size()), half.data(), quarter.data(), luma.data(),
                          chroma.data());
    auto ninth = [](int32_t sum) { return static_cast<int32_t>(static_cast<float>(sum) * (1.0f / 9.0f)); };
    for (size_t k = 0; k < s.size(); ++k) {
        const int32_t v = s[k];
        ASSERT_EQ(v / 2, half[k]) << v;
        ASSERT_EQ(v / 4, quarter[k]) << v;
        const int32_t luma_sum = static_cast<int32_t>(k) - 9 * 512;
        if (luma_sum >= 9 * narrow_luma_low && luma_sum <= 9 * narrow_luma_high) {
            ASSERT_EQ(ninth(luma_sum), luma[k]) << luma_sum;
        }
        if (v >= -9 * narrow_chroma && v <= 9 * narrow_chroma) {
            ASSERT_EQ(ninth(v), chroma[k]) << v;
        }
    }
}
#endif

// The row kernels of every variant against the scalar ones, over lengths around the word and
// vector sizes, with canaries behind every output.
// The kernel sets that run here besides the scalar one.
std::vector<const pixel_kernels*> vector_kernels_here()
{
    std::vector<const pixel_kernels*> v;
    for (int32_t s = cpu_set_sse2; s <= cpu_machine_set(); ++s)
        v.push_back(&pixel_kernels_for(static_cast<cpu_set>(s)));
    return v;
}

TEST(pixel_kernels, row_kernels_match_the_scalar_twins)
{
    const pixel_kernels& c = pixel_kernels_c;
    const uint32_t seed = test_seed(2718);
    std::mt19937 rng(seed);
    const uint64_t canary = 0x5a5a5a5a5a5a5a5aull;
    for (int32_t count : {0, 1, 7, 8, 9, 63, 64, 65, 127, 130, 200, 720}) {
        for (int32_t round = 0; round < 20; ++round) {
            std::vector<PIXEL_YC> a(static_cast<size_t>(count) + 1), b(a.size());
            for (size_t j = 0; j < a.size(); ++j) {
                a[j] = {wild_value(rng), random_int16(rng), random_int16(rng)};
                // Equal lumas now and then, so that the "moved" bits see both answers.
                b[j] = rng() % 3 == 0 ? a[j] : PIXEL_YC{wild_value(rng), random_int16(rng), random_int16(rng)};
            }
            const int32_t thresholds[] = {0,     40,    -1,    32767,  -32768,
                                          65534, 65535, 70000, -70000, static_cast<int32_t>(rng() % 140000) - 70000};
            const int32_t threshold = thresholds[round % 10];
            const size_t words = static_cast<size_t>(count + 63) / 64;
            std::vector<uint64_t> bits_c(words + 1, canary), moved_c(words + 1, canary);
            const std::string where = "count " + std::to_string(count) + " threshold " + std::to_string(threshold) +
                                      " seed " + std::to_string(seed);
            c.luma_change_bits(a.data(), b.data(), count, threshold, bits_c.data(), moved_c.data());
            for (const pixel_kernels* v : vector_kernels_here()) {
                std::vector<uint64_t> bits_v(words + 1, canary), moved_v(words + 1, canary);
                v->luma_change_bits(a.data(), b.data(), count, threshold, bits_v.data(), moved_v.data());
                EXPECT_EQ(bits_c, bits_v) << v->name << " " << where;
                EXPECT_EQ(moved_c, moved_v) << v->name << " " << where;
                EXPECT_EQ(canary, bits_v[words]) << v->name << " overwrite right, " << where;
                std::vector<uint64_t> alone(words + 1, canary);
                v->luma_change_bits(a.data(), b.data(), count, threshold, alone.data(), nullptr);
                EXPECT_EQ(bits_c, alone) << v->name << " without moved, " << where;
            }
            // The scalar twin itself, pixel by pixel.
            for (int32_t j = 0; j < count; ++j) {
                const int32_t d = int32_t{a[j].y} - int32_t{b[j].y};
                ASSERT_EQ(std::abs(d) > threshold, (bits_c[j / 64] >> (j % 64) & 1u) != 0) << where << " j " << j;
                ASSERT_EQ(d != 0, (moved_c[j / 64] >> (j % 64) & 1u) != 0) << where << " j " << j;
            }
            if (count % 64 != 0) {
                EXPECT_EQ(0u, bits_c[words - 1] >> (count % 64)) << where;
            }

            std::vector<int16_t> split_c(3 * (static_cast<size_t>(count) + 1), 77);
            c.split_row(a.data(), count, &split_c[0], &split_c[count + 1], &split_c[2 * (count + 1)]);
            for (int32_t j = 0; j < count; ++j) {
                ASSERT_EQ(a[j], (PIXEL_YC{split_c[j], split_c[count + 1 + j], split_c[2 * (count + 1) + j]})) << where;
            }
            for (const pixel_kernels* v : vector_kernels_here()) {
                std::vector<int16_t> split_v(split_c.size(), 77);
                v->split_row(a.data(), count, &split_v[0], &split_v[count + 1], &split_v[2 * (count + 1)]);
                EXPECT_EQ(split_c, split_v) << v->name << " " << where;
            }

            // Whether the row is in the narrow range: a row within it, then the same row with one
            // component of one pixel just past an end of the range, or far outside it.
            std::vector<PIXEL_YC> narrow(a.size());
            for (PIXEL_YC& p : narrow) {
                p = {narrow_value(rng, narrow_luma_low, narrow_luma_high),
                     narrow_value(rng, -narrow_chroma, narrow_chroma),
                     narrow_value(rng, -narrow_chroma, narrow_chroma)};
            }
            const int16_t outside[] = {
                narrow_luma_low - 1, narrow_luma_high + 1, -narrow_chroma - 1, narrow_chroma + 1, -32768, 32767};
            for (int32_t variant = -1; variant < (count > 0 ? 9 : 0); ++variant) {
                std::vector<PIXEL_YC> row = narrow;
                bool want = true;
                if (variant >= 0) {
                    PIXEL_YC& p = row[rng() % static_cast<uint32_t>(count)];
                    const int16_t value = outside[rng() % 6];
                    int16_t& part = variant % 3 == 0 ? p.y : variant % 3 == 1 ? p.cb : p.cr;
                    part = value;
                    want = variant % 3 == 0 ? value >= narrow_luma_low && value <= narrow_luma_high
                                            : value >= -narrow_chroma && value <= narrow_chroma;
                }
                std::vector<int16_t> planes(split_c.size());
                auto split = [&](const pixel_kernels& k) {
                    return k.split_row(row.data(), count, &planes[0], &planes[count + 1], &planes[2 * (count + 1)]);
                };
                ASSERT_EQ(want, split(c)) << "narrow, variant " << variant << " " << where;
                for (const pixel_kernels* v : vector_kernels_here()) {
                    EXPECT_EQ(want, split(*v)) << v->name << " narrow, variant " << variant << " " << where;
                }
            }
        }
    }
}

// The clean-up steps of every variant against the scalar ones on random masks of many widths: the
// inner bits as the rule says, every other bit of the destination (border, the bits past w, the
// rows around) kept.
TEST(pixel_kernels, clean_steps_match_the_scalar_twin)
{
    if (avx2_kernels_here() == nullptr) GTEST_SKIP() << "no AVX2 here";
    const uint32_t seed = test_seed(1618);
    std::mt19937_64 rng(seed);
    for (int32_t w : {1, 2, 3, 4, 63, 64, 65, 66, 129, 200, 255, 256, 257, 320, 513, 720}) {
        for (int32_t h : {1, 3, 4, 9}) {
            const size_t words = static_cast<size_t>(mask_words(w));
            std::vector<uint64_t> src(words * static_cast<size_t>(h));
            // Dense and sparse marks, so that every count of neighbours occurs.
            const int dense = static_cast<int>(rng() % 3);
            for (uint64_t& x : src) x = dense == 0 ? rng() : (dense == 1 ? rng() & rng() : rng() & rng() & rng());
            std::vector<uint64_t> before(src.size());
            for (uint64_t& x : before) x = rng();
            for (clean_rule rule : {clean_rule::prune_end, clean_rule::prune_isolated, clean_rule::fill_gap}) {
                std::vector<uint64_t> want = before, got = before;
                pixel_kernels_c.clean_step(rule, src.data(), want.data(), w, h, 0, h);
                avx2_kernels_here()->clean_step(rule, src.data(), got.data(), w, h, 0, h);
                ASSERT_EQ(want, got) << "w " << w << " h " << h << " rule " << static_cast<int>(rule) << " seed "
                                     << seed;
                // The same step in two bands of rows, cut anywhere, as the clean-up takes it while the
                // marks come in.
                const int32_t cut = static_cast<int32_t>(rng() % static_cast<uint64_t>(h + 1));
                for (const pixel_kernels* k : {&pixel_kernels_c, avx2_kernels_here()}) {
                    std::vector<uint64_t> banded = before;
                    k->clean_step(rule, src.data(), banded.data(), w, h, 0, cut);
                    k->clean_step(rule, src.data(), banded.data(), w, h, cut, h);
                    ASSERT_EQ(want, banded)
                        << k->name << " w " << w << " h " << h << " cut " << cut << " seed " << seed;
                }
                // Only inner bits may change.
                for (int32_t i = 0; i < h; ++i) {
                    for (int32_t j = 0; j < static_cast<int32_t>(words) * 64; ++j) {
                        const size_t at = static_cast<size_t>(i) * words + static_cast<size_t>(j / 64);
                        const bool inner = i > 0 && i < h - 1 && j > 0 && j < w - 1;
                        if (!inner) {
                            ASSERT_EQ(before[at] >> (j % 64) & 1u, want[at] >> (j % 64) & 1u) << i << " " << j;
                        }
                    }
                }
            }
        }
    }
}

// Frames for the stage check: a dot crawl over a slow gradient, with the frames after n replaced
// in the left third and those before n in the right third, so that all three tries settle pixels;
// the detection image moves the luma of blobs of pixels.
struct stage_frames {
    int32_t w, h, max_w;
    std::vector<PIXEL_YC> frames[5];  // n-2 .. n+2
    std::vector<PIXEL_YC> detection;
};

stage_frames make_stage_frames(int32_t w, int32_t h, int32_t max_w, uint32_t seed)
{
    stage_frames s{w, h, max_w, {}, {}};
    std::mt19937 rng(seed);
    const size_t size = static_cast<size_t>(h) * static_cast<size_t>(max_w);
    for (int32_t f = 0; f < 5; ++f) {
        s.frames[f].assign(size, PIXEL_YC{9, 9, 9});
        for (int32_t r = 0; r < h; ++r) {
            for (int32_t c = 0; c < w; ++c) {
                const bool cut = (c < w / 3 && f >= 3) || (c >= 2 * w / 3 && f <= 1);
                const int32_t sign = ((r + c + f) & 1) != 0 ? 1 : -1;
                const int32_t y = (cut ? 300 : 1200 + 3 * c - 2 * r) + sign * static_cast<int32_t>(60 + rng() % 90);
                const int32_t cr = static_cast<int32_t>(rng() % 41) - 20;
                s.frames[f][static_cast<size_t>(r) * max_w + c] = {
                    static_cast<int16_t>(y), static_cast<int16_t>(sign * 30), static_cast<int16_t>(cr)};
            }
        }
    }
    s.detection = s.frames[2];
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) {
            const bool blob = ((r / 3 + c / 5) % 3 == 0) || rng() % 9 == 0;
            if (blob) s.detection[static_cast<size_t>(r) * max_w + c].y += static_cast<int16_t>(rng() % 120);
        }
    }
    return s;
}

// The same frames with patches outside the narrow range, so that rows take pairs, and groups
// beside them: lumas so bright in all frames that the sum of two leaves 16 bits, dark ones in
// frame n-1, a strong chroma in frame n+2.
stage_frames with_wide_patches(stage_frames s)
{
    for (int32_t f = 0; f < 6; ++f) {
        std::vector<PIXEL_YC>& frame = f < 5 ? s.frames[f] : s.detection;  // the detection frame as frame n
        for (int32_t r = 0; r < s.h; ++r) {
            for (int32_t c = 0; c < s.w; ++c) {
                PIXEL_YC& p = frame[static_cast<size_t>(r) * s.max_w + c];
                if (r >= 10 && r < 20 && c >= 50 && c < 90) p.y = static_cast<int16_t>(p.y + 15000);
                if (f == 1 && r >= 28 && r < 34 && c >= 10 && c < 40) p.y = static_cast<int16_t>(p.y - 2000);
                if (f == 4 && r >= 22 && r < 27 && c >= 120 && c < 150) p.cr = -3700;
            }
        }
    }
    return s;
}

struct stage_run {
    std::vector<PIXEL_YC> after_repair, after_restore;
    std::vector<int16_t> mask;  // the cleaned change mask, 0 or 1, w x h
};

stage_run run_plain_stages(const stage_frames& s, const FILTER& filter)
{
    const size_t size = static_cast<size_t>(s.h) * static_cast<size_t>(s.max_w);
    std::vector<PIXEL_YC> edit = s.frames[2], temp = s.detection, flags(size);
    std::vector<int16_t> scratch(size), mask(size), marks(size);
    const FILTER_PROC_INFO info = frame_info(s.w, s.h, s.max_w, edit.data(), temp.data());
    build_change_mask(thresholds_of(&filter), &info, scratch.data(), mask.data());
    repair_pass(thresholds_of(&filter), &info, s.frames[0].data(), s.frames[1].data(), s.frames[3].data(),
                s.frames[4].data(), mask.data(), marks.data());
    stage_run run;
    run.after_repair = temp;
    luma_restore_pass(thresholds_of(&filter), &info, flags.data());
    run.after_restore = temp;
    for (int32_t r = 0; r < s.h; ++r) {
        for (int32_t c = 0; c < s.w; ++c) run.mask.push_back(mask[static_cast<size_t>(r) * s.max_w + c]);
    }
    return run;
}

stage_run run_fast_stages(const stage_frames& s, const FILTER& filter, filter_state& st, const pixel_kernels& k)
{
    std::vector<PIXEL_YC> edit = s.frames[2], temp = s.detection;
    const FILTER_PROC_INFO info = frame_info(s.w, s.h, s.max_w, edit.data(), temp.data());
    fast_stage_buffers b;
    EXPECT_TRUE(take_fast_stage_buffers(st, nullptr, s.w, s.h, s.max_w, b));
    build_change_mask_fast(thresholds_of(&filter), &info, b.mask_scratch, b.change_mask, k);
    repair_pass_fast(thresholds_of(&filter), &info, s.frames[0].data(), s.frames[1].data(), s.frames[3].data(),
                     s.frames[4].data(), b.change_mask, b.repair_marks, b.rows, k);
    stage_run run;
    run.after_repair = temp;
    luma_restore_pass_fast(thresholds_of(&filter), &info, b.rows, k);
    run.after_restore = temp;
    const int32_t words = mask_words(s.w);
    for (int32_t r = 0; r < s.h; ++r) {
        for (int32_t c = 0; c < s.w; ++c) {
            const uint64_t word = b.change_mask[static_cast<size_t>(r) * words + c / 64];
            run.mask.push_back(static_cast<int16_t>(word >> (c % 64) & 1u));
        }
    }
    return run;
}

// Each kernel set, the one-at-a-time scalar path, the scalar group twin and AVX2, gives the plain
// stages' mask and pictures, with the scene-change tries on and off, "Check" on and off, and a frame
// threshold that keeps the shifted repairs or reverts them all.
TEST(pixel_stages, every_kernel_set_gives_the_plain_stages)
{
    // The portable kernels judging groups: the scalar group and pair twins on the grouped path.
    pixel_kernels grouped = pixel_kernels_c;
    grouped.name = "c grouped";
    grouped.judges_groups = true;
    std::vector<const pixel_kernels*> sets{&pixel_kernels_c, &grouped};
    for (const pixel_kernels* k : vector_kernels_here()) sets.push_back(k);
    struct setting {
        int scene_change, show_check, scene_threshold;
    };
    const setting settings[] = {{1, 0, 0}, {1, 1, 0}, {1, 0, 10}, {0, 1, 5}, {1, 1, 1}};
    int32_t shifted_shown = 0, restored = 0;
    // 1021 columns make the repair pass's 64 split chunks of a row, the last one short.
    for (const stage_frames& s :
         {make_stage_frames(203, 41, 210, 17), make_stage_frames(64, 9, 64, 18), make_stage_frames(9, 7, 12, 19),
          make_stage_frames(1021, 9, 1030, 20), with_wide_patches(make_stage_frames(203, 41, 210, 21))}) {
        for (const setting& set : settings) {
            test_filter tf;
            tf.track[7] = set.scene_threshold;
            tf.check[2] = set.scene_change;
            tf.check[3] = set.show_check;
            const FILTER& filter = tf.filter;
            const stage_run want = run_plain_stages(s, filter);
            for (const PIXEL_YC& p : want.after_repair) shifted_shown += set.show_check == 1 && p.cr == 2047 ? 1 : 0;
            for (size_t i = 0; i < want.after_repair.size(); ++i)
                restored += want.after_repair[i].y != want.after_restore[i].y ? 1 : 0;
            for (const pixel_kernels* k : sets) {
                filter_state st;
                ASSERT_EQ(1, start_filter_record(st, cpu_best_set()));
                const stage_run got = run_fast_stages(s, filter, st, *k);
                filter_exit_state(st);
                const std::string where = std::string(k->name) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) +
                                          " scene change " + std::to_string(set.scene_change) + " check " +
                                          std::to_string(set.show_check) + " threshold " +
                                          std::to_string(set.scene_threshold);
                EXPECT_EQ(want.mask, got.mask) << where;
                EXPECT_TRUE(want.after_repair == got.after_repair) << "repair, " << where;
                EXPECT_TRUE(want.after_restore == got.after_restore) << "luma restore, " << where;
            }
        }
    }
    // The shifted tries settled pixels that the clean-up kept, or the check proves little.
    EXPECT_GT(shifted_shown, 50);
    // Likewise the luma restore put lumas back.
    EXPECT_GT(restored, 500);
}

// The luma restore on its own, with every kernel set, against the plain pass: changed pixels in a
// checkerboard of words, so that many restored pixels have words without changes above, below or
// beside them (the flags carried across words); a threshold of 0 or more, and one wrapped below 0,
// where an unchanged luma is flagged too.
TEST(pixel_stages, luma_restore_beside_unchanged_words)
{
    const int32_t w = 203, h = 24, max_w = 210;
    const int32_t words = mask_words(w);
    std::mt19937 rng(4242);
    std::vector<PIXEL_YC> edit(static_cast<size_t>(h) * max_w);
    for (PIXEL_YC& p : edit) {
        p = PIXEL_YC{static_cast<int16_t>(rng() % 2000), static_cast<int16_t>(rng() % 600),
                     static_cast<int16_t>(rng() % 600)};
    }
    std::vector<PIXEL_YC> repaired = edit;
    std::vector<uint64_t> in_play_words(static_cast<size_t>(h) * words, 0);  // bits of the words with changes
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) {
            const size_t at = static_cast<size_t>(r) * max_w + c;
            // Changes in a checkerboard of words, so that every marked word has unmarked ones around.
            const bool in_play = (r + c / 64) % 2 == 0;
            const bool changed = in_play && rng() % 9 == 0;
            if (changed) repaired[at].y = static_cast<int16_t>(repaired[at].y + 40 + static_cast<int32_t>(rng() % 400));
            if (changed || (in_play && rng() % 31 == 0))
                in_play_words[static_cast<size_t>(r) * words + c / 64] |= uint64_t{1} << (c % 64);
        }
    }
    int32_t restored_beside_quiet_words = 0;
    for (const int track : {5, 1700}) {
        test_filter tf;
        tf.track[3] = track;
        std::vector<PIXEL_YC> want = repaired, got_edit = edit, flags(edit.size());
        std::vector<PIXEL_YC> plain_edit = edit;
        const FILTER_PROC_INFO plain_info = frame_info(w, h, max_w, plain_edit.data(), want.data());
        luma_restore_pass(thresholds_of(&tf.filter), &plain_info, flags.data());
        for (int32_t r = 1; r < h - 1; ++r) {
            for (int32_t c = 0; c < w; ++c) {
                const size_t at = static_cast<size_t>(r) * max_w + c;
                auto quiet = [&](int32_t rr, int32_t cc) {
                    return in_play_words[static_cast<size_t>(rr) * words + cc / 64] == 0;
                };
                const bool beside_quiet = quiet(r - 1, c) || quiet(r + 1, c) || (c > 0 && quiet(r, c - 1)) ||
                                          (c + 1 < w && quiet(r, c + 1));
                if (want[at].y != repaired[at].y && beside_quiet) ++restored_beside_quiet_words;
            }
        }
        std::vector<const pixel_kernels*> sets{&pixel_kernels_c};
        for (const pixel_kernels* k : vector_kernels_here()) sets.push_back(k);
        for (const pixel_kernels* k : sets) {
            filter_state st;
            ASSERT_EQ(1, start_filter_record(st, cpu_best_set()));
            fast_stage_buffers b;
            std::vector<PIXEL_YC> got = repaired;
            const FILTER_PROC_INFO info = frame_info(w, h, max_w, got_edit.data(), got.data());
            ASSERT_TRUE(take_fast_stage_buffers(st, nullptr, w, h, max_w, b));
            luma_restore_pass_fast(thresholds_of(&tf.filter), &info, b.rows, *k);
            filter_exit_state(st);
            EXPECT_TRUE(want == got) << k->name << ", track " << track;
        }
    }
    EXPECT_GT(restored_beside_quiet_words, 100) << restored_beside_quiet_words;
}

// The temporal pass, the change mask, the repair pass and the luma restore streamed row by row, as
// the driver runs them, against the four run one after the other, with every kernel set: the same
// picture, change mask and work lines, with the scene-change tries on and off (and, with a frame
// threshold that reverts them all, without shifted repairs), and luma restore thresholds of 0 and
// more and one wrapped below 0. Dots of random strength that flip from frame to frame make a ragged
// mask, so that a clean-up step taking a row before the step ahead of it has finished the rows
// around it shows.
TEST(pixel_stages, streamed_stages_give_the_stages_one_after_the_other)
{
    std::vector<const pixel_kernels*> sets{&pixel_kernels_c};
    for (const pixel_kernels* k : vector_kernels_here()) sets.push_back(k);
    struct size_case {
        int32_t w, h, max_w;
    };
    int32_t repaired = 0, restored = 0;
    struct setting {
        int scene_change, scene_threshold, restore_track;
    };
    const setting settings[] = {{1, 0, 5}, {0, 0, 5}, {1, 10, 2}, {1, 0, 0}, {1, 0, 1700}};
    for (const size_case size : {size_case{203, 41, 210}, size_case{64, 9, 64}, size_case{9, 7, 12}}) {
        std::mt19937 rng(static_cast<uint32_t>(size.w * 1000 + size.h));
        const size_t pixels = static_cast<size_t>(size.h) * size.max_w;
        std::vector<PIXEL_YC> frames[5];
        std::vector<int32_t> dot(pixels);
        for (int32_t& d : dot) d = rng() % 4 == 0 ? static_cast<int32_t>(rng() % 160) : 0;
        for (int32_t f = 0; f < 5; ++f) {
            frames[f].resize(pixels);
            for (int32_t r = 0; r < size.h; ++r) {
                for (int32_t c = 0; c < size.max_w; ++c) {
                    const size_t at = static_cast<size_t>(r) * size.max_w + c;
                    const int32_t sign = (r + c + f) % 2 == 0 ? 1 : -1;
                    frames[f][at] = PIXEL_YC{static_cast<int16_t>(900 + 3 * c + 2 * r + sign * dot[at]),
                                             static_cast<int16_t>(-200 + c), static_cast<int16_t>(150 - r)};
                }
            }
        }
        for (const setting& set : settings) {
            test_filter tf;
            tf.check[2] = set.scene_change;
            tf.track[7] = set.scene_threshold;
            tf.track[3] = set.restore_track;
            for (const pixel_kernels* k : sets) {
                std::vector<PIXEL_YC> after_repair;
                auto run = [&](bool streamed, std::vector<PIXEL_YC>& temp, std::vector<uint64_t>& mask,
                               std::vector<float>& lines) {
                    filter_state st;
                    ASSERT_EQ(1, start_filter_record(st, cpu_best_set()));
                    st.cpu_level = 0;
                    st.detail_gain = thresholds_of(&tf.filter).detail_gain;
                    std::vector<PIXEL_YC> edit = frames[2];
                    temp.assign(edit.size(), PIXEL_YC{7, 7, 7});
                    FILTER_PROC_INFO info = frame_info(size.w, size.h, size.max_w, edit.data(), temp.data());
                    fast_stage_buffers b;
                    ASSERT_TRUE(take_fast_stage_buffers(st, nullptr, size.w, size.h, size.max_w, b));
                    const neighbour_frames around{frames[0].data(), frames[1].data(), frames[3].data(),
                                                  frames[4].data()};
                    if (streamed) {
                        temporal_and_pixel_stages_fast(st, thresholds_of(&tf.filter), &info, around, b, *k);
                    } else {
                        temporal_detail_pass_fast(st, 0, &info, around.prev_frame, around.next_frame);
                        build_change_mask_fast(thresholds_of(&tf.filter), &info, b.mask_scratch, b.change_mask, *k);
                        repair_pass_fast(thresholds_of(&tf.filter), &info, around.prev2_frame, around.prev_frame,
                                         around.next_frame, around.next2_frame, b.change_mask, b.repair_marks, b.rows,
                                         *k);
                        after_repair = temp;
                        luma_restore_pass_fast(thresholds_of(&tf.filter), &info, b.rows, *k);
                    }
                    mask.assign(b.change_mask, b.change_mask + static_cast<size_t>(mask_words(size.w)) * size.h);
                    lines.assign(st.line_a, st.line_a + 3 * 1024);
                    filter_exit_state(st);
                };
                std::vector<PIXEL_YC> want_temp, got_temp;
                std::vector<uint64_t> want_mask, got_mask;
                std::vector<float> want_lines, got_lines;
                run(false, want_temp, want_mask, want_lines);
                run(true, got_temp, got_mask, got_lines);
                const std::string where = std::string(k->name) + " " + std::to_string(size.w) + "x" +
                                          std::to_string(size.h) + " scene change " + std::to_string(set.scene_change) +
                                          " threshold " + std::to_string(set.scene_threshold) + " restore " +
                                          std::to_string(set.restore_track);
                EXPECT_EQ(want_mask, got_mask) << where;
                for (int32_t r = 0; r < size.h; ++r) {
                    for (int32_t c = 0; c < size.w; ++c) {
                        const size_t at = static_cast<size_t>(r) * size.max_w + c;
                        ASSERT_TRUE(want_temp[at] == got_temp[at]) << where << " at " << r << ", " << c;
                        repaired += want_temp[at] == frames[2][at] ? 0 : 1;
                        restored += want_temp[at].y == after_repair[at].y ? 0 : 1;
                    }
                }
                EXPECT_EQ(0, std::memcmp(want_lines.data(), got_lines.data(), want_lines.size() * sizeof(float)))
                    << where;
            }
        }
    }
    // The frames gave the repair pass and the luma restore something to do.
    EXPECT_GT(repaired, 1000) << repaired;
    EXPECT_GT(restored, 100) << restored;
}

}  // namespace

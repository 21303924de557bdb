// The frame checker: the fast path against the plain path, frame by frame, on random and synthetic
// clips of many sizes and random settings. Both the pictures and everything the passes leave in the
// work lines must agree byte for byte (the planes are the temporal pass's scratch, which nothing reads
// after it; the fast pass keeps its own layout there). One state record per path carries
// its leftovers from case to case, so size changes between clips are checked as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "passes/fast/fast_passes.h"
#include "passes/passes.h"
#include "pipeline/pipeline.h"
#include "state/filter_state.h"
#include "tests/support/cpu_sets.h"
#include "tests/support/test_host.h"

namespace {

struct size_case {
    int32_t w, h, max_w, frames;
};

// Odd and even sizes, one-pixel and one-row frames, max_w past w, and the full 720 x 480 (and its
// odd-height neighbour h = 479, where the vertical pass carries entry 511 from column to column).
const size_case size_cases[] = {
    {1, 1, 1, 1},       {1, 7, 3, 2},       {6, 1, 6, 3},       {2, 2, 2, 2},
    {3, 5, 4, 5},       {17, 9, 20, 4},     {16, 16, 16, 3},    {33, 48, 40, 2},
    {64, 5, 64, 5},     {5, 64, 9, 3},      {127, 31, 130, 3},  {200, 101, 256, 2},
    {720, 480, 720, 2}, {719, 479, 736, 2}, {720, 479, 720, 1}, {333, 480, 400, 2},
};

enum class content { random_noise, dot_crawl, gradient, flat, extreme, moving_patches, full_range };

PIXEL_YC pixel_for(content kind, uint32_t seed, int32_t n, int32_t r, int32_t c, int32_t w = 0, int32_t h = 0)
{
    const uint32_t x = (static_cast<uint32_t>(n) * 73856093u) ^ (static_cast<uint32_t>(r) * 19349663u) ^
                       (static_cast<uint32_t>(c) * 83492791u) ^ seed;
    const uint32_t hash = (x ^ (x >> 13)) * 0x5bd1e995u;
    const int16_t noise = static_cast<int16_t>(hash >> 16);
    switch (kind) {
        case content::random_noise:
            return {static_cast<int16_t>(noise % 4096), static_cast<int16_t>(noise % 300),
                    static_cast<int16_t>(hash % 300)};
        case content::dot_crawl: {
            // Alternating dots that flip every frame over a slow gradient, with a little noise.
            const int32_t sign = ((r + c + n) & 1) != 0 ? 1 : -1;
            const int32_t y = 1200 + 3 * c - 2 * r + sign * static_cast<int32_t>(60 + (hash % 120)) + noise % 7;
            return {static_cast<int16_t>(y), static_cast<int16_t>(sign * 40), static_cast<int16_t>(-sign * 40)};
        }
        case content::gradient: return {static_cast<int16_t>(16 * r + 9 * c + 5 * n), 0, 0};
        case content::flat: return {static_cast<int16_t>(2000 + (n % 2)), 5, -5};
        case content::moving_patches: {
            // A still picture but for two small patches of flipping dots, one near the top left and
            // one near the bottom right, that move from frame to frame: most rows and columns, and
            // the ends of the column lines, stay the same from frame to frame.
            const int32_t y = 900 + 5 * c - 3 * r;
            const int32_t top = 2 + static_cast<int32_t>(seed % 7) + 5 * n,
                          left = 1 + static_cast<int32_t>(seed % 11) + 9 * n;
            const int32_t bottom = h - 3 - 4 * n, right = w - 2 - static_cast<int32_t>(seed % 13) - 6 * n;
            const bool inside = (r >= top && r < top + 9 && c >= left && c < left + 13) ||
                                (r <= bottom && r > bottom - 7 && c <= right && c > right - 19);
            if (!inside) return {static_cast<int16_t>(y), 12, -12};
            const int32_t sign = ((r + c + n) & 1) != 0 ? 1 : -1;
            return {static_cast<int16_t>(y + sign * static_cast<int32_t>(70 + hash % 90)),
                    static_cast<int16_t>(sign * 40), static_cast<int16_t>(-sign * 40)};
        }
        case content::full_range:
            // Any value of the 16-bit range, every component.
            return {static_cast<int16_t>(hash >> 16), static_cast<int16_t>(hash), static_cast<int16_t>(hash >> 8)};
        case content::extreme:
            // Far outside the usual range: the truncations wrap, both signs, large differences.
            return {static_cast<int16_t>((hash & 1) != 0 ? 32767 - (hash % 50) : -32768 + (hash % 50)),
                    static_cast<int16_t>(noise), static_cast<int16_t>(-noise)};
    }
    return {};
}

struct path_state {
    filter_state st;
    path_state(bool fast)
    {
        st.use_fast_path = fast;
        EXPECT_EQ(1, start_filter_record(st, cpu_best_set()));
    }
    ~path_state() { filter_exit_state(st); }
};

// A host that keeps luma planes of its frames, for the fast passes to read instead of the pixels:
// made here from whatever frame a pass asks about, h rows of max_w lumas.
struct luma_planes {
    int32_t h = 0;
    int32_t max_w = 0;
    std::list<std::vector<int16_t>> made;  // never moved while a frame runs
};

const int16_t* plane_of(void* context, const void* frame)
{
    auto& planes = *static_cast<luma_planes*>(context);
    const auto* pixels = static_cast<const PIXEL_YC*>(frame);
    std::vector<int16_t>& plane = planes.made.emplace_back(static_cast<size_t>(planes.h) * planes.max_w);
    for (size_t k = 0; k < plane.size(); ++k) plane[k] = pixels[k].y;
    return plane.data();
}

bool same_bytes(const float* a, const float* b, size_t count) { return std::memcmp(a, b, count * sizeof(float)) == 0; }

std::string first_difference(const float* a, const float* b, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (std::memcmp(a + i, b + i, sizeof(float)) != 0) {
            char text[96];
            std::snprintf(text, sizeof text, "entry %zu: plain %.9g, fast %.9g", i, a[i], b[i]);
            return text;
        }
    }
    return "none";
}

class frame_check : public ::testing::TestWithParam<uint32_t> {};

TEST_P(frame_check, fast_path_gives_the_plain_bits_and_leftovers)
{
    const uint32_t seed = GetParam();
    std::mt19937 rng(seed);
    path_state plain(false), fast(true), fast_planes(true);
    ASSERT_TRUE(filter_state_ready(plain.st) && filter_state_ready(fast.st) && filter_state_ready(fast_planes.st));
    luma_planes planes;
    fast_planes.st.luma_plane = plane_of;
    fast_planes.st.luma_plane_context = &planes;
    size_t planes_made = 0;

    for (const size_case& size : size_cases) {
        const content kind = static_cast<content>(rng() % 6);
        const uint32_t pixel_seed = rng();
        const test_clip clip = make_clip(size.w, size.h, size.max_w, size.frames, [&](int32_t n, int32_t r, int32_t c) {
            return pixel_for(kind, pixel_seed, n, r, c, size.w, size.h);
        });
        test_host host;
        init_test_host(host, clip);
        for (int32_t n = 0; n < size.frames; ++n) {
            // Every track and check box at random, settings changing from frame to frame.
            for (int& t : host.track) t = static_cast<int>(rng() % 11);
            for (int& c : host.check) c = (rng() % 4) != 0 ? 1 : 0;
            std::string where = "seed " + std::to_string(seed) + ", " + std::to_string(size.w) + "x" +
                                std::to_string(size.h) + " max_w " + std::to_string(size.max_w) + ", content " +
                                std::to_string(static_cast<int>(kind)) + ", frame " + std::to_string(n) + ", tracks";
            for (int t : host.track) where += " " + std::to_string(t);
            where += ", checks";
            for (int c : host.check) where += " " + std::to_string(c);
            SCOPED_TRACE(where);

            const frame_outcome want = run_frame(host, plain.st, n);
            const frame_outcome got = run_frame(host, fast.st, n);
            ASSERT_EQ(want.returned, got.returned);
            ASSERT_EQ(want.result.size(), got.result.size());
            ASSERT_EQ(0, std::memcmp(want.result.data(), got.result.data(), want.result.size() * sizeof(PIXEL_YC)))
                << "pictures differ";
            ASSERT_TRUE(got.temp_holds_input);
            const float* lines_plain = plain.st.line_a;  // three lines back to back
            const float* lines_fast = fast.st.line_a;
            ASSERT_TRUE(same_bytes(lines_plain, lines_fast, 3 * 1024))
                << "work lines differ at " << first_difference(lines_plain, lines_fast, 3 * 1024);

            // The same with the host's luma planes.
            planes.h = size.h;
            planes.max_w = size.max_w;
            planes.made.clear();
            const frame_outcome with_planes = run_frame(host, fast_planes.st, n);
            planes_made += planes.made.size();
            ASSERT_EQ(0,
                      std::memcmp(want.result.data(), with_planes.result.data(), want.result.size() * sizeof(PIXEL_YC)))
                << "pictures differ with luma planes";
            ASSERT_TRUE(same_bytes(lines_plain, fast_planes.st.line_a, 3 * 1024))
                << "work lines differ with luma planes at "
                << first_difference(lines_plain, fast_planes.st.line_a, 3 * 1024);
        }
        ASSERT_TRUE(host.faults.empty()) << host.faults.front();
    }
    EXPECT_GT(planes_made, 0u) << "the temporal pass never asked for a luma plane";
}

INSTANTIATE_TEST_SUITE_P(seeds, frame_check, ::testing::Values(1u, 2u, 3u));

// Frames one column wide, both dot reductions on, full-range lumas: the vertical pass rebuilds the
// column and rewrites nothing, and the horizontal pass starts from what it leaves in line_b. Every
// kernel set gives the plain bits, pictures and work lines alike.
TEST(frame_check_one_column, both_reductions_give_the_plain_bits)
{
    for (const int32_t h : {1, 2, 7, 33, 478, 479, 480}) {
        const test_clip clip = make_clip(1, h, 3, 3, [&](int32_t n, int32_t r, int32_t c) {
            return pixel_for(content::full_range, static_cast<uint32_t>(h), n, r, c, 1, h);
        });
        test_host host;
        init_test_host(host, clip);
        for (int& t : host.track) t = 0;  // every difference counts
        host.track[5] = 10;               // the column suppressor's widest limits
        host.check[0] = host.check[1] = 1;
        path_state plain(false);
        std::vector<frame_outcome> want;
        for (int32_t n = 0; n < 3; ++n) want.push_back(run_frame(host, plain.st, n));
        const std::vector<float> lines_want(plain.st.line_a, plain.st.line_a + 3 * 1024);
        for_each_cpu_set([&](cpu_set) {
            path_state fast(true);
            for (int32_t n = 0; n < 3; ++n) {
                const frame_outcome got = run_frame(host, fast.st, n);
                ASSERT_EQ(0, std::memcmp(want[n].result.data(), got.result.data(), got.result.size() * sizeof(PIXEL_YC)))
                    << "1 x " << h << " frame " << n;
            }
            EXPECT_TRUE(same_bytes(lines_want.data(), fast.st.line_a, 3 * 1024)) << "1 x " << h;
        });
        ASSERT_TRUE(host.faults.empty()) << host.faults.front();
    }
}

// The fast path's work space comes from the state's allocator, where it has one; when that cannot
// give it, the frame still gets the plain passes' bits.
int work_space_requests = 0;
bool refuse_requests = false;
void* counting_allocate(size_t bytes)
{
    if (!refuse_requests) return std::malloc(bytes);
    ++work_space_requests;
    return nullptr;
}

TEST(frame_check_work_space, comes_from_the_state_allocator_and_its_absence_gives_the_plain_bits)
{
    const test_clip clip = make_clip(
        64, 48, 64, 3, [](int32_t n, int32_t r, int32_t c) { return pixel_for(content::dot_crawl, 5u, n, r, c); });
    test_host host;
    init_test_host(host, clip);
    path_state plain(false);
    const frame_outcome want = run_frame(host, plain.st, 1);

    filter_state st;
    st.allocate_hook = counting_allocate;
    refuse_requests = false;
    ASSERT_EQ(1, start_filter_record(st, cpu_best_set()));
    refuse_requests = true;  // from now on: the work space
    work_space_requests = 0;
    const frame_outcome got = run_frame(host, st, 1);
    EXPECT_GT(work_space_requests, 0);
    EXPECT_EQ(0, std::memcmp(want.result.data(), got.result.data(), want.result.size() * sizeof(PIXEL_YC)));
    filter_exit_state(st);
}

// Every kernel set that runs here gives the plain bits on full-size frames, all stages included:
// the state record takes the set in use when it starts. The 8-lane twins of the AVX2 layout run
// too, forced into the work space. The odd height keeps the vertical pass on the plain steps; the
// even one with still picture around moving patches has it compute only parts of its columns.
TEST(frame_check_variants, every_lane_variant_gives_the_plain_bits)
{
    struct clip_case {
        int32_t w, h, max_w;
        content kind;
    };
    for (const clip_case& cc :
         {clip_case{720, 479, 724, content::dot_crawl}, clip_case{720, 480, 720, content::moving_patches}}) {
        const test_clip clip = make_clip(cc.w, cc.h, cc.max_w, 3, [&](int32_t n, int32_t r, int32_t c) {
            return pixel_for(cc.kind, 77u, n, r, c, cc.w, cc.h);
        });
        path_state plain(false);
        test_host host;
        init_test_host(host, clip);
        std::vector<frame_outcome> want;
        for (int32_t n = 0; n < 3; ++n) want.push_back(run_frame(host, plain.st, n));
        auto check = [&](const fast_kernels* forced) {
            path_state fast(true);
            fast_work* work = fast_work_for(fast.st);
            ASSERT_NE(work, nullptr);
            if (forced != nullptr) work->kernels = *forced;
            const char* name = work->kernels.lanes->name;
            for (int32_t n = 0; n < 3; ++n) {
                const frame_outcome got = run_frame(host, fast.st, n);
                ASSERT_EQ(0, std::memcmp(want[n].result.data(), got.result.data(), got.result.size() * sizeof(PIXEL_YC)))
                    << name << " frame " << n << " height " << cc.h;
            }
            EXPECT_TRUE(same_bytes(plain.st.line_a, fast.st.line_a, 3 * 1024)) << name << " height " << cc.h;
        };
        for_each_cpu_set([&](cpu_set) { check(nullptr); });
        const fast_kernels c8 = fast_kernels_c8();
        check(&c8);
    }
}

// The vertical pass on its own with thresholds the frame driver never forms (fractions, negative,
// huge, NaN): the fast write-back compares whole numbers and must decide exactly as the float
// comparisons do.
TEST(frame_check_vertical, fractional_and_odd_thresholds_decide_as_the_plain_pass)
{
    constexpr int32_t w = 37, h = 24, max_w = 40;
    std::mt19937 rng(808);
    std::vector<PIXEL_YC> prev(static_cast<size_t>(h) * max_w), edit(prev.size()), next(prev.size());
    for (size_t i = 0; i < edit.size(); ++i) {
        const int32_t base = static_cast<int32_t>(rng() % 400);
        const int32_t dot = (i % 2 != 0) ? 30 : -30;
        edit[i].y = static_cast<int16_t>(base + dot + static_cast<int32_t>(rng() % 20));
        prev[i].y = static_cast<int16_t>(base - dot + static_cast<int32_t>(rng() % 60) - 30);
        next[i].y = static_cast<int16_t>(base - dot + static_cast<int32_t>(rng() % 60) - 30);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float cases[][4] = {{39.5f, 19.5f, 100.0f, 250.0f}, {-1.0f, -0.5f, 100.0f, 250.0f},
                              {0.0f, -0.0f, 60.0f, 150.0f},   {7.25f, 3.75f, 1e9f, 1e9f},
                              {1e9f, 2.0f, 100.0f, 250.0f},   {nan, 4.0f, 100.0f, 250.0f},
                              {8.0f, nan, 100.0f, 250.0f},    {65535.5f, 65534.5f, 100.0f, 250.0f}};
    int32_t rewritten = 0;
    for (const auto& c : cases) {
        path_state plain(false), fast(true);
        std::vector<PIXEL_YC> want = edit, got = edit;
        FILTER_PROC_INFO info{};
        info.w = w;
        info.h = h;
        info.max_w = max_w;
        vertical_dot_reduction(plain.st, 0, &info, prev.data(), want.data(), next.data(), c[0], c[1], c[2], c[3]);
        vertical_dot_reduction_fast(fast.st, 0, &info, prev.data(), got.data(), next.data(), c[0], c[1], c[2], c[3]);
        EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(PIXEL_YC)))
            << "thresholds " << c[0] << " " << c[1];
        EXPECT_TRUE(same_bytes(plain.st.line_a, fast.st.line_a, 3 * 1024)) << "thresholds " << c[0] << " " << c[1];
        if (!(want == edit)) ++rewritten;
    }
    // NaN, huge and 16-bit-sized thresholds rewrite nothing; the others must rewrite something.
    EXPECT_GE(rewritten, 4);
}

// The temporal pass ending in change marks against the mark step on the image the pass stores:
// every word of every row (the bits past w 0, over a buffer filled with ones), ycp_temp untouched,
// and the same work-line leftovers. Lumas of the whole 16-bit range, so that the rebuilt samples
// leave it and their truncations wrap; widths around a mask word, one past it the last row's final
// pixel alone in its word.
TEST(frame_check_marks, temporal_marks_are_those_of_its_image)
{
    const size_case sizes[] = {{1, 1, 1, 1}, {64, 3, 64, 1}, {65, 4, 72, 1}, {130, 5, 136, 1}, {720, 6, 720, 1}};
    std::mt19937 rng(5150);
    for (const size_case& size : sizes) {
        const size_t pixels = static_cast<size_t>(size.h) * size.max_w;
        std::vector<PIXEL_YC> prev(pixels), edit(pixels), next(pixels);
        for (size_t i = 0; i < pixels; ++i) {
            const bool wide = rng() % 3 == 0;
            prev[i].y = static_cast<int16_t>(wide ? rng() : rng() % 2000);
            edit[i].y = static_cast<int16_t>(wide ? rng() : rng() % 2000);
            next[i].y = static_cast<int16_t>(wide ? rng() : rng() % 2000);
        }
        const int32_t words = (size.w + 63) / 64;
        for (const int32_t threshold : {-1, 0, 40}) {
            SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + ", threshold " +
                         std::to_string(threshold));
            path_state image(true), marked(true);
            image.st.detail_gain = marked.st.detail_gain = 1.2f;
            std::vector<PIXEL_YC> temp(pixels, PIXEL_YC{1, 2, 3}), untouched = temp;
            FILTER_PROC_INFO info{};
            info.w = size.w;
            info.h = size.h;
            info.max_w = size.max_w;
            info.ycp_edit = edit.data();
            info.ycp_temp = temp.data();
            temporal_detail_pass_fast(image.st, 0, &info, prev.data(), next.data());
            std::vector<uint64_t> want(static_cast<size_t>(words) * size.h, 0);
            for (int32_t i = 0; i < size.h; ++i) {
                for (int32_t j = 0; j < size.w; ++j) {
                    const size_t at = static_cast<size_t>(i) * size.max_w + j;
                    const bool mark = std::abs(int32_t{edit[at].y} - int32_t{temp[at].y}) > threshold;
                    want[static_cast<size_t>(i) * words + j / 64] |= static_cast<uint64_t>(mark) << (j % 64);
                }
            }
            std::vector<uint64_t> got(want.size(), ~uint64_t{0});
            info.ycp_temp = untouched.data();
            ASSERT_TRUE(
                temporal_detail_marks_fast(marked.st, 0, &info, prev.data(), next.data(), threshold, got.data()));
            EXPECT_EQ(want, got);
            EXPECT_EQ(0, std::memcmp(untouched.data(), std::vector<PIXEL_YC>(pixels, PIXEL_YC{1, 2, 3}).data(),
                                     pixels * sizeof(PIXEL_YC)));
            EXPECT_TRUE(same_bytes(image.st.line_a, marked.st.line_a, 3 * 1024));
        }
    }
}

}  // namespace

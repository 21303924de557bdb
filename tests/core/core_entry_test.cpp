// The core's entry: the window of a frame at the clip's ends and at the 32-bit limit, one frame
// through the entry against the editor's callback, and what the entry refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "core/quillfen_core.h"
#include "pipeline/pipeline.h"
#include "state/filter_state.h"
#include "tests/support/test_host.h"

namespace {

// Frame k carries its number in the luma and a pattern of dots that moves, so that a wrong
// neighbour shows and the filter has something to repair.
test_clip dotted_clip(int32_t frame_n, int32_t w = 24, int32_t h = 14, int32_t max_w = 29)
{
    return make_clip(w, h, max_w, frame_n, [](int32_t n, int32_t r, int32_t c) {
        const int32_t dot = ((r + c + n) & 1) != 0 ? 40 : -40;
        return PIXEL_YC{static_cast<int16_t>(900 + 30 * n + 7 * r + 3 * c + (((c / 4 + r / 3) % 2) != 0 ? dot : 0)),
                        static_cast<int16_t>(20 * n - r), static_cast<int16_t>(c - 10 * n)};
    });
}

// The frames the editor's adaptor ends up with in its four neighbour slots, as frame numbers.
std::vector<int32_t> adaptor_slots(int32_t frame_n, int32_t n)
{
    const test_clip clip = dotted_clip(frame_n);
    test_host host;
    init_test_host(host, clip);
    const FILTER_PROC_INFO info = frame_info(host, n);
    neighbour_frames frames;
    EXPECT_TRUE(fetch_neighbour_frames(host.filter(), &info, frames));
    return {frame_of_image(host, frames.prev2_frame), frame_of_image(host, frames.prev_frame),
            frame_of_image(host, frames.next_frame), frame_of_image(host, frames.next2_frame)};
}

TEST(window, at_the_clip_ends_every_host_gets_the_frames_the_editor_adaptor_fetches)
{
    // The substitution for clips of four frames or more, as the editor's filter has always done it.
    const struct {
        int32_t frame_n, n;
        int32_t source[5];
    } known[] = {
        {6, 0, {2, 1, 0, 1, 2}}, {6, 1, {3, 0, 1, 2, 3}}, {6, 2, {0, 1, 2, 3, 4}},
        {6, 4, {2, 3, 4, 5, 2}}, {6, 5, {3, 4, 5, 4, 3}}, {4, 3, {1, 2, 3, 2, 1}},
    };
    for (const auto& k : known) {
        const quillfen_window w = window_for(k.n, k.frame_n);
        EXPECT_TRUE(std::equal(w.source, w.source + 5, k.source)) << "N=" << k.frame_n << " n=" << k.n;
    }
    for (int32_t frame_n = 1; frame_n <= 6; ++frame_n) {
        for (int32_t n = 0; n < frame_n; ++n) {
            SCOPED_TRACE("N=" + std::to_string(frame_n) + " n=" + std::to_string(n));
            const quillfen_window w = window_for(n, frame_n);
            EXPECT_EQ(w.source[window_middle], n);
            const std::vector<int32_t> slots = adaptor_slots(frame_n, n);
            EXPECT_EQ(slots, (std::vector<int32_t>{w.source[0], w.source[1], w.source[3], w.source[4]}));
            // What a host fetches: each frame of the window once, ascending, all in the clip.
            int32_t frames[window_slots];
            const int32_t count = window_frames(w, frames);
            ASSERT_GE(count, 1);
            for (int32_t i = 0; i < count; ++i) {
                EXPECT_TRUE(frames[i] >= 0 && frames[i] < frame_n) << frames[i];
                if (i > 0) {
                    EXPECT_LT(frames[i - 1], frames[i]);
                }
            }
            for (int32_t s : w.source) EXPECT_NE(std::find(frames, frames + count, s), frames + count) << s;
        }
    }
}

// The editor's services for a clip of any length: every frame is the same image; the requests are
// recorded.
struct long_clip_host {
    std::vector<PIXEL_YC> image = std::vector<PIXEL_YC>(4 * 4);
    int32_t frame_n = 0;
    std::vector<int32_t> requests;
};
long_clip_host* long_host = nullptr;

int QF_CDECL long_cache_size(void*, int, int, int, int) { return 1; }

PIXEL_YC* QF_CDECL long_fetch(void*, void*, int n, int*, int*)
{
    long_host->requests.push_back(n);
    return n >= 0 && n < long_host->frame_n ? long_host->image.data() : nullptr;
}

TEST(window, frame_numbers_up_to_int32_max_work_in_the_window_and_the_editor_adaptor)
{
    const int32_t last = INT32_MAX;
    const struct {
        int32_t n;
        int32_t source[5];
    } cases[] = {
        {last - 1, {last - 3, last - 2, last - 1, last - 2, last - 3}},
        {last - 2, {last - 4, last - 3, last - 2, last - 1, last - 4}},
        {last - 3, {last - 5, last - 4, last - 3, last - 2, last - 1}},
        {0, {2, 1, 0, 1, 2}},
    };
    long_clip_host host;
    host.frame_n = last;
    long_host = &host;
    EXFUNC services{};
    services.set_ycp_filtering_cache_size = long_cache_size;
    services.get_ycp_filtering_cache_ex = long_fetch;
    FILTER filter{};
    filter.exfunc = &services;
    for (const auto& c : cases) {
        const quillfen_window w = window_for(c.n, last);
        EXPECT_TRUE(std::equal(w.source, w.source + 5, c.source)) << c.n;
        FILTER_PROC_INFO info{};
        info.frame = c.n;
        info.frame_n = last;
        neighbour_frames frames;
        host.requests.clear();
        EXPECT_TRUE(fetch_neighbour_frames(&filter, &info, frames)) << c.n;
        // Every request within 32 bits, the first four for n-2 .. n+2 as far as they reach.
        ASSERT_EQ(host.requests.size(), 4u);
        EXPECT_EQ(host.requests[0], c.n - 2);
        EXPECT_EQ(host.requests[1], c.n - 1);
    }
    long_host = nullptr;
}

// A started instance for one test, stopped at the end.
struct started_instance {
    quillfen_instance* instance = nullptr;
    explicit started_instance(bool plain = false)
    {
        quillfen_start_options options(cpu_best_set());
        options.plain_passes = plain;
        const quillfen_started s = quillfen_start(options);
        EXPECT_TRUE(s.status.ok()) << s.status.error;
        instance = s.instance;
    }
    ~started_instance() { quillfen_stop(instance); }
};

// Frame n of the clip through the entry, the window filled from the clip; the visible pixels.
std::vector<PIXEL_YC> through_the_entry(quillfen_instance& instance, const test_clip& clip, int32_t n,
                                        const quillfen_settings& settings)
{
    quillfen_window w = window_for(n, static_cast<int32_t>(clip.frames.size()));
    for (int32_t i = 0; i < window_slots; ++i) w.image[i] = clip.frames[static_cast<size_t>(w.source[i])].pixels.data();
    std::vector<PIXEL_YC> out(static_cast<size_t>(clip.h) * clip.max_w, PIXEL_YC{-7, -7, -7});
    const quillfen_status s =
        quillfen_filter_frame(instance, settings, w, quillfen_picture{out.data(), clip.w, clip.h, clip.max_w});
    EXPECT_TRUE(s.ok()) << s.error;
    return visible_pixels(out.data(), clip.w, clip.h, clip.max_w);
}

TEST(entry, gives_the_editor_callbacks_bytes_for_every_frame_of_short_and_long_clips)
{
    int32_t changed = 0;  // frames the filter changed: the comparison has something to compare
    for (const bool plain : {false, true}) {
        started_instance entry(plain);
        ASSERT_NE(entry.instance, nullptr);
        for (int32_t frame_n = 1; frame_n <= 6; ++frame_n) {
            const test_clip clip = dotted_clip(frame_n);
            test_host host;
            init_test_host(host, clip);
            host.track[0] = 7;
            host.check[3] = 1;
            quillfen_settings settings = default_settings();
            settings.a = 7;
            settings.check = 1;
            filter_state st;
            st.use_fast_path = !plain;
            ASSERT_EQ(start_filter_record(st, cpu_best_set()), 1);
            const std::vector<std::vector<PIXEL_YC>> want = run_clip(host, st);
            filter_exit_state(st);
            for (int32_t n = 0; n < frame_n; ++n) {
                EXPECT_TRUE(through_the_entry(*entry.instance, clip, n, settings) == want[static_cast<size_t>(n)])
                    << (plain ? "plain" : "fast") << ", N=" << frame_n << " n=" << n;
                const std::vector<PIXEL_YC> input =
                    visible_pixels(clip.frames[static_cast<size_t>(n)].pixels.data(), clip.w, clip.h, clip.max_w);
                if (want[static_cast<size_t>(n)] != input) ++changed;
            }
        }
    }
    EXPECT_GT(changed, 20);
}

TEST(entry, refuses_what_it_cannot_filter_with_a_message_and_writes_nothing)
{
    started_instance entry;
    ASSERT_NE(entry.instance, nullptr);
    const test_clip clip = dotted_clip(5);
    quillfen_window good = window_for(2, 5);
    for (int32_t i = 0; i < window_slots; ++i)
        good.image[i] = clip.frames[static_cast<size_t>(good.source[i])].pixels.data();
    std::vector<PIXEL_YC> big(721 * 481);
    quillfen_settings too_high = default_settings();
    too_high.vertical_a = 11;
    quillfen_settings negative = default_settings();
    negative.scene_change_count = -1;
    quillfen_settings switch_two = default_settings();
    switch_two.check = 2;
    quillfen_window missing = good;
    missing.image[4] = nullptr;
    quillfen_window outside = good;
    outside.frame = 5;
    const struct {
        const char* name;
        quillfen_settings settings;
        quillfen_window window;
        int32_t w, h;
        const char* message;
    } cases[] = {
        {"a level too high", too_high, good, clip.w, clip.h, "vertical_a must be 0 to 10, not 11"},
        {"a level below 0", negative, good, clip.w, clip.h, "scene_change_count must be 0 to 10, not -1"},
        {"a switch of 2", switch_two, good, clip.w, clip.h, "check must be 0 or 1, not 2"},
        {"no image", default_settings(), missing, clip.w, clip.h, "no image for frame 4"},
        {"a frame past the end", default_settings(), outside, clip.w, clip.h, "frame 5 is not in a clip of 5 frames"},
        {"too wide", default_settings(), good, 721, 10,
         "frames of 721 x 10 are larger than the filter takes (720 x 480)"},
        {"too high", default_settings(), good, 10, 481,
         "frames of 10 x 481 are larger than the filter takes (720 x 480)"},
    };
    for (const auto& c : cases) {
        std::fill(big.begin(), big.end(), PIXEL_YC{-7, -7, -7});
        const quillfen_status s =
            quillfen_filter_frame(*entry.instance, c.settings, c.window, quillfen_picture{big.data(), c.w, c.h, 721});
        EXPECT_EQ(s.error, c.message) << c.name;
        EXPECT_TRUE(std::all_of(big.begin(), big.end(),
                                [](const PIXEL_YC& p) {
                                    return p == PIXEL_YC{-7, -7, -7};
                                }))
            << c.name << ": the result was written";
    }
}

// An instance runs the set its host gives, or the best the machine runs where that is lower.
TEST(entry, an_instance_runs_the_set_it_is_started_with)
{
    for (int32_t set = 0; set < cpu_set_count; ++set) {
        const quillfen_started s = quillfen_start(quillfen_start_options(static_cast<cpu_set>(set)));
        ASSERT_TRUE(s.status.ok()) << s.status.error;
        EXPECT_EQ(quillfen_kernel_set(*s.instance), std::min(static_cast<cpu_set>(set), cpu_machine_set())) << set;
        quillfen_stop(s.instance);
    }
}

void* no_memory(std::size_t) { return nullptr; }

TEST(entry, a_start_without_memory_is_an_error_value)
{
    quillfen_start_options options(cpu_best_set());
    options.allocate = no_memory;
    const quillfen_started s = quillfen_start(options);
    EXPECT_EQ(s.instance, nullptr);
    EXPECT_EQ(s.status.error, "its work buffers could not be allocated");
    quillfen_stop(nullptr);  // does nothing
}

// The large blocks follow the work: the plain passes' planes (4 MiB and 15 bytes each) only where
// the plain passes run, the fast temporal pass's whole-column blocks (over 4 MiB) only for frames
// whose columns it filters whole (those of fewer than 16 rows), not for those it streams.
std::vector<std::size_t> large_blocks;
void* counting_allocate(std::size_t bytes)
{
    if (bytes >= (std::size_t{4} << 20)) large_blocks.push_back(bytes);
    return std::malloc(bytes);
}

TEST(entry, takes_its_large_blocks_only_for_the_work_it_does)
{
    constexpr std::size_t plane = (std::size_t{4} << 20) + 15;
    const struct {
        const char* name;
        bool plain;
        int32_t w, h;
        std::size_t planes, others;
    } cases[] = {
        {"fast, streamed columns", false, 64, 48, 0, 0},
        {"fast, whole columns", false, 24, 14, 0, 1},
        {"plain", true, 64, 48, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test_clip clip = dotted_clip(6, c.w, c.h, c.w);
        large_blocks.clear();
        quillfen_start_options options(cpu_best_set());
        options.plain_passes = c.plain;
        options.allocate = counting_allocate;
        const quillfen_started s = quillfen_start(options);
        ASSERT_TRUE(s.status.ok()) << s.status.error;
        for (int32_t n = 0; n < 6; ++n) through_the_entry(*s.instance, clip, n, default_settings());
        EXPECT_EQ(std::count(large_blocks.begin(), large_blocks.end(), plane), static_cast<long>(c.planes));
        EXPECT_EQ(large_blocks.size() - c.planes, c.others);
        quillfen_stop(s.instance);
    }
}

// A record that leaves its planes to the plain passes gets them zero-filled with its first plain
// frame: the bytes of every frame are those of a record that took them at start-up, also when
// the fast passes ran first.
TEST(entry, planes_taken_by_the_first_plain_frame_give_the_bytes_of_planes_taken_at_start)
{
    const test_clip clip = dotted_clip(6);
    test_host host;
    init_test_host(host, clip);
    filter_state eager;
    eager.use_fast_path = false;
    ASSERT_EQ(start_filter_record(eager, cpu_best_set()), 1);
    const std::vector<std::vector<PIXEL_YC>> want = run_clip(host, eager);
    filter_exit_state(eager);
    for (const bool fast_first : {false, true}) {
        filter_state lazy;
        lazy.planes_when_needed = true;
        ASSERT_EQ(start_filter_record(lazy, cpu_best_set()), 1);
        EXPECT_EQ(lazy.plane_a_block, nullptr);
        if (fast_first) run_clip(host, lazy);
        EXPECT_EQ(lazy.plane_a_block, nullptr) << "the fast passes took the planes";
        lazy.use_fast_path = false;
        EXPECT_TRUE(run_clip(host, lazy) == want) << (fast_first ? "after the fast passes" : "from the start");
        EXPECT_NE(lazy.plane_b_block, nullptr);
        filter_exit_state(lazy);
    }
}

TEST(frame_size, the_crop_keeps_the_field_order_and_whole_chroma_samples)
{
    const struct {
        int32_t w, h, shift_x, shift_y;
        bool fits;
        quillfen_crop crop;
    } cases[] = {
        {720, 480, 1, 1, true, {}},
        {1, 1, 2, 0, true, {}},
        {720, 486, 1, 1, false, {0, 4, 720, 480}},
        {1920, 1080, 1, 1, false, {600, 300, 720, 480}},
        {721, 480, 0, 0, false, {0, 0, 720, 480}},
        {720, 481, 0, 0, false, {0, 0, 720, 480}},
        {724, 480, 1, 0, false, {2, 0, 720, 480}},
        // 4:1:1: the left edge on a whole chroma sample, a multiple of 4.
        {724, 480, 2, 0, false, {0, 0, 720, 480}},
        {732, 480, 2, 0, false, {4, 0, 720, 480}},
        {740, 490, 2, 0, false, {8, 6, 720, 480}},
        {800, 400, 1, 1, false, {40, 0, 720, 400}},
    };
    for (const auto& c : cases) {
        const quillfen_size_check k = quillfen_check_frame_size(c.w, c.h, c.shift_x, c.shift_y);
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        EXPECT_EQ(k.fits, c.fits);
        EXPECT_EQ(k.max_w, 720);
        EXPECT_EQ(k.max_h, 480);
        if (c.fits) continue;
        EXPECT_EQ(k.crop.left, c.crop.left);
        EXPECT_EQ(k.crop.top, c.crop.top);
        EXPECT_EQ(k.crop.w, c.crop.w);
        EXPECT_EQ(k.crop.h, c.crop.h);
        EXPECT_EQ(k.crop.top % 2, 0) << "an odd number of lines off the top swaps the fields";
        EXPECT_EQ(k.crop.left % (1 << c.shift_x), 0);
        EXPECT_LE(k.crop.left + k.crop.w, c.w);
        EXPECT_LE(k.crop.top + k.crop.h, c.h);
    }
    EXPECT_TRUE(quillfen_check_frame_size(720, 576).looks_pal);
    EXPECT_FALSE(quillfen_check_frame_size(720, 486).looks_pal);
    for (const auto& [w, h, hd] : {std::tuple{1920, 1080, true}, std::tuple{769, 480, true}, std::tuple{720, 577, true},
                                   std::tuple{768, 576, false}, std::tuple{720, 486, false}})
        EXPECT_EQ(quillfen_check_frame_size(w, h).not_standard_definition, hd) << w << " x " << h;
}

}  // namespace

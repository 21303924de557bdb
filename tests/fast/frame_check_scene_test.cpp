// The frame checker on a clip built for the scene-change tries: whole frames, fast path against
// plain path byte for byte, where most repairs come from the shifted tries. The left third of the
// picture cuts to another scene after frame 2 and the right third before it, so the first try
// fails there and the tries into the past and the future settle the dots. The dot sizes vary, so
// some shifted repairs stand alone in their ring and are undone, others keep two or three marked
// neighbours. Rows are wider than four mask words, so the clean-up steps carry bits from one group
// of four words to the next, around sparse dots.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "pipeline/stage_support.h"
#include "pipeline/pipeline.h"
#include "state/filter_state.h"
#include "tests/support/test_host.h"

namespace {

PIXEL_YC scene_cut_pixel(int32_t w, int32_t n, int32_t r, int32_t c)
{
    const uint32_t x = (static_cast<uint32_t>(n) * 73856093u) ^ (static_cast<uint32_t>(r) * 19349663u) ^
                       (static_cast<uint32_t>(c) * 83492791u);
    const uint32_t hash = (x ^ (x >> 13)) * 0x5bd1e995u;
    const bool cut = (c < w / 3 && n >= 3) || (c >= 2 * w / 3 && n <= 1);
    const int32_t sign = ((r + c + n) & 1) != 0 ? 1 : -1;
    // Around columns 128, 192 and 256 the dots are sparse, so the change mask's clean-up sees ends of
    // runs and lone marks on both sides of a word boundary.
    const bool sparse = c >= 112 && c < 272;
    const int32_t size = sparse && (hash >> 4) % 3 != 0 ? 0 : static_cast<int32_t>(60 + (hash >> 8) % 90);
    const int32_t y = (cut ? 300 : 1200 + 3 * c - 2 * r) + sign * size;
    return {static_cast<int16_t>(y), static_cast<int16_t>(sign * 30), static_cast<int16_t>((hash >> 20) % 41 - 20)};
}

struct path_state {
    filter_state st;
    explicit path_state(bool fast)
    {
        st.use_fast_path = fast;
        EXPECT_EQ(1, start_filter_record(st, cpu_best_set()));
    }
    ~path_state() { filter_exit_state(st); }
};

TEST(frame_check_scene_change, shifted_repairs_and_their_rings_give_the_plain_bits)
{
    struct setting {
        int scene_threshold, show_check, vertical, horizontal;
    };
    // Thresholds that keep the shifted repairs (0 and 1 here); the line passes on and off.
    const setting settings[] = {{0, 1, 0, 0}, {1, 1, 1, 1}, {0, 0, 1, 1}};
    constexpr int32_t w = 301, h = 37, max_w = 304, frames = 5;
    const test_clip clip =
        make_clip(w, h, max_w, frames, [](int32_t n, int32_t r, int32_t c) { return scene_cut_pixel(w, n, r, c); });
    int32_t shifted_shown = 0;
    for (const setting& s : settings) {
        path_state plain(false), fast(true);
        test_host host;
        init_test_host(host, clip);
        host.track[7] = s.scene_threshold;
        host.check[0] = s.vertical;
        host.check[1] = s.horizontal;
        host.check[2] = 1;
        host.check[3] = s.show_check;
        for (int32_t n = 0; n < frames; ++n) {
            SCOPED_TRACE("threshold " + std::to_string(s.scene_threshold) + ", check " + std::to_string(s.show_check) +
                         ", frame " + std::to_string(n));
            const frame_outcome want = run_frame(host, plain.st, n);
            const frame_outcome got = run_frame(host, fast.st, n);
            ASSERT_EQ(want.result.size(), got.result.size());
            ASSERT_EQ(0, std::memcmp(want.result.data(), got.result.data(), want.result.size() * sizeof(PIXEL_YC)))
                << "pictures differ";
            ASSERT_EQ(0, std::memcmp(plain.st.line_a, fast.st.line_a, 3 * 1024 * sizeof(float))) << "work lines differ";
            if (s.show_check == 1) {
                for (const PIXEL_YC& p : want.result) shifted_shown += p.cb == 0 && p.cr == check_full_chroma ? 1 : 0;
            }
        }
        ASSERT_TRUE(host.faults.empty()) << host.faults.front();
    }
    // The shifted tries must have settled many pixels that stayed, or the comparison proves little.
    EXPECT_GT(shifted_shown, 500);
}

}  // namespace

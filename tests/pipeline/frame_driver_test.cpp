// The frame driver through the editor's callback: neighbours, sizes, buffers and the exported table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "aviutl/filter_table.h"
#include "pipeline/pipeline.h"
#include "state/filter_state.h"
#include "tests/support/test_host.h"

namespace {

// Frame k carries its number in the luma, so a wrong neighbour would show.
test_clip numbered_clip(int32_t frame_n, int32_t w = 8, int32_t h = 6, int32_t max_w = 11)
{
    // Luma is never below 1000, so no pixel of the clip can pass for a cleared one. At the default
    // 8 x 6 the position adds at most 3 * 5 + 7 = 22, less than the 100 between frames, so equal
    // luma means the same frame.
    return make_clip(w, h, max_w, frame_n, [](int32_t n, int32_t r, int32_t c) {
        return PIXEL_YC{static_cast<int16_t>(1000 + 100 * n + 3 * r + c), static_cast<int16_t>(n - r),
                        static_cast<int16_t>(c - n)};
    });
}

// A started filter for one test, shut down at the end.
struct started_filter {
    filter_state st;
    started_filter() { start_filter_record(st, cpu_best_set()); }
    // Runs even when a test has already shut the record down, so filter_exit_state must bear a
    // second call on the same state.
    ~started_filter() { filter_exit_state(st); }
};

TEST(FrameDriver, NeighbourSlotsAtTheClipEnds)
{
    struct slot_case {
        int32_t frame_n;
        int32_t n;
        int32_t slots[4];                    // prev2, prev, next, next2
        std::vector<int32_t> extra_fetches;  // after the four neighbour requests
    };
    // In the longer clips a slot outside the clip takes the frame equally far on the other side of
    // n: with 6 frames and n = 4, next2 would be 6 and becomes 2. When that one is outside as
    // well, the result is held to the clip: with 3 frames and n = 1, prev2 goes from -1 to 3 and
    // ends at 2, not at 0. Each slot settled that way costs one more fetch.
    const slot_case cases[] = {
        {6, 0, {2, 1, 1, 2}, {}},
        {6, 1, {3, 0, 2, 3}, {}},
        {6, 2, {0, 1, 3, 4}, {}},
        {6, 3, {1, 2, 4, 5}, {}},
        {6, 4, {2, 3, 5, 2}, {}},
        {6, 5, {3, 4, 4, 3}, {}},
        {4, 0, {2, 1, 1, 2}, {}},
        {4, 1, {3, 0, 2, 3}, {}},
        {4, 2, {0, 1, 3, 0}, {}},
        {4, 3, {1, 2, 2, 1}, {}},
        // Short clips: slots left with a frame outside the clip take the nearest frame of it.
        {3, 0, {2, 1, 1, 2}, {}},
        {3, 1, {2, 0, 2, 2}, {2, 2}},
        {3, 2, {0, 1, 1, 0}, {}},
        {2, 0, {1, 1, 1, 1}, {1, 1}},
        {2, 1, {1, 0, 0, 1}, {1, 1}},
        {1, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const slot_case& c : cases) {
        const test_clip clip = numbered_clip(c.frame_n);
        test_host host;
        init_test_host(host, clip);
        const FILTER_PROC_INFO info = frame_info(host, c.n);
        neighbour_frames frames;
        ASSERT_TRUE(fetch_neighbour_frames(host.filter(), &info, frames));

        // The images are turned back into frame numbers, so the check is on which frame sits in
        // each slot and not on pixel values.
        const int32_t got[4] = {frame_of_image(host, frames.prev2_frame), frame_of_image(host, frames.prev_frame),
                                frame_of_image(host, frames.next_frame), frame_of_image(host, frames.next2_frame)};
        EXPECT_TRUE(std::equal(got, got + 4, c.slots))
            << "N=" << c.frame_n << " n=" << c.n << ": " << got[0] << " " << got[1] << " " << got[2] << " " << got[3];

        std::vector<int32_t> fetched;
        for (const host_call& call : host.calls) {
            EXPECT_EQ(call.kind, host_call::fetch);
            fetched.push_back(call.frame);
        }
        // The four neighbours are requested by plain arithmetic, also where the number lies
        // outside the clip: n = 0 must ask for -2, -1, 1 and 2, in this order. Substitutes that
        // already fill another slot cause no further request.
        std::vector<int32_t> expected = {c.n - 2, c.n - 1, c.n + 1, c.n + 2};
        expected.insert(expected.end(), c.extra_fetches.begin(), c.extra_fetches.end());
        EXPECT_EQ(fetched, expected) << "N=" << c.frame_n << " n=" << c.n;
        // The streamed text is evaluated only when the expectation fails, so front() is not
        // reached on an empty list.
        EXPECT_TRUE(host.faults.empty()) << host.faults.front();
    }
}

TEST(FrameDriver, FramesBeyond720x480AreClearedWithoutACall)
{
    struct size_case {
        int32_t w;
        int32_t h;
        bool cleared;
    };
    started_filter f;
    ASSERT_TRUE(filter_state_ready(f.st));
    // 720 x 480 itself is still processed; one column or one row more is enough for the frame to
    // be cleared.
    for (const size_case c : {size_case{720, 480, false}, size_case{721, 480, true}, size_case{720, 481, true}}) {
        const test_clip clip = numbered_clip(3, c.w, c.h, 724);
        test_host host;
        init_test_host(host, clip);
        const frame_outcome out = run_frame(host, f.st, 1);
        EXPECT_EQ(out.returned, 1);
        ASSERT_EQ(out.result.size(), static_cast<std::size_t>(c.h) * 724);
        // The buffer is checked over its full stride of 724, so the columns to the right of the
        // picture must be cleared too.
        const bool all_zero = std::all_of(out.result.begin(), out.result.end(), [](const PIXEL_YC& p) {
            return p == PIXEL_YC{0, 0, 0};
        });
        EXPECT_EQ(all_zero, c.cleared) << c.w << "x" << c.h;
        EXPECT_EQ(host.calls.empty(), c.cleared) << c.w << "x" << c.h;
        EXPECT_EQ(out.temp_holds_input, !c.cleared) << c.w << "x" << c.h;
        EXPECT_TRUE(host.faults.empty()) << host.faults.front();
    }
}

// Allocation that fails on the fail_at-th request of a frame and passes the others to calloc.
int allocations_seen = 0;
int allocation_to_fail = 0;
void* failing_alloc(std::size_t count, std::size_t size)
{
    // Counting comes before the comparison, so the first request is number 1 and
    // allocation_to_fail = 0 matches none.
    allocations_seen = allocations_seen + 1;
    return allocations_seen == allocation_to_fail ? nullptr : std::calloc(count, size);
}

TEST(FrameDriver, FramesItCannotServePassThrough)
{
    struct pass_case {
        const char* name;
        int32_t frame_n;
        int32_t n;
        int32_t null_frame;  // -1: none
        int fail_at;         // 0: no failing allocation
        bool started;
    };
    // The four fail_at values fix the order in which a frame asks for its buffers. Adding a buffer
    // or changing the order means renumbering these cases.
    const pass_case cases[] = {
        {"filter not started", 5, 2, -1, 0, false},
        {"no image for frame n-1", 5, 2, 1, 0, true},
        {"no image for frame n+2", 5, 2, 4, 0, true},
        {"no image for the substitute of a two-frame clip", 2, 0, 1, 0, true},
        {"mask_scratch cannot be had", 5, 2, -1, 1, true},
        {"change_mask cannot be had", 5, 2, -1, 2, true},
        {"repair_marks cannot be had", 5, 2, -1, 3, true},
        {"luma_change_flags cannot be had", 5, 2, -1, 4, true},
    };
    for (const pass_case& c : cases) {
        const test_clip clip = numbered_clip(c.frame_n);
        test_host host;
        init_test_host(host, clip);
        if (c.null_frame >= 0) {
            host.null_frames.push_back(c.null_frame);
        }
        started_filter f;
        if (!c.started) {
            // An unstarted filter is made by starting it and shutting it down at once; the
            // destructor then shuts it down again.
            filter_exit_state(f.st);
        }
        // The counter is global and keeps its value between cases. Left alone, it would start the
        // fail_at = 2 case at 1 or more, and a request other than the second would be refused.
        allocations_seen = 0;
        allocation_to_fail = c.fail_at;
        const frame_outcome out = run_frame(host, f.st, c.n, c.fail_at > 0 ? failing_alloc : nullptr);
        EXPECT_EQ(out.returned, 1) << c.name;
        // Whole buffers are compared, including the columns beyond the visible width.
        EXPECT_EQ(out.result, clip.frames[static_cast<std::size_t>(c.n)].pixels) << c.name;
        // Only the filter that was not started may leave the host alone; a missing image or a
        // refused buffer shows up after at least one host call.
        EXPECT_EQ(host.calls.empty(), !c.started) << c.name;
        EXPECT_TRUE(host.faults.empty()) << c.name << ": " << host.faults.front();
    }
}

TEST(FrameDriver, PerFrameValuesAndTheExchange)
{
    struct gain_case {
        int track_c;
        float detail_gain;
    };
    // 20 and 40 times the single-precision 0.01 round to the float just below 0.2 and 0.4.
    const gain_case cases[] = {{0, 0.0f}, {5, 0x1.999998p-3f}, {10, 0x1.999998p-2f}};
    // One state serves all gains and frames, so a gain kept from the previous case would be
    // noticed.
    started_filter f;
    const test_clip clip = numbered_clip(5);
    for (const gain_case& c : cases) {
        test_host host;
        init_test_host(host, clip);
        host.track[2] = c.track_c;
        for (int32_t n = 0; n < 5; ++n) {
            // Set again before each frame, because each run is expected to put the level back to
            // 0; set once, it would test the first frame only.
            f.st.cpu_level = 2;  // as if start-up had chosen the SSE3 column
            const frame_outcome out = run_frame(host, f.st, n);
            EXPECT_EQ(out.returned, 1);
            EXPECT_TRUE(out.temp_holds_input) << "frame " << n;
            EXPECT_EQ(f.st.cpu_level, 0) << "frame " << n;
            // Exact comparison on purpose: 0.2f is one step above the expected 0x1.999998p-3f, so
            // computing the gain in another way or precision can fail here.
            EXPECT_EQ(f.st.detail_gain, c.detail_gain) << "C=" << c.track_c;
            EXPECT_EQ(f.st.limit_far, 340.0f);
            EXPECT_EQ(f.st.limit_mid, 250.0f);
            EXPECT_EQ(f.st.limit_near, 600.0f);
        }
        EXPECT_TRUE(host.faults.empty()) << host.faults.front();
    }
}

// The exported callbacks work on the state bound to the thread and give what the driver gives.
TEST(FrameDriver, ExportedCallbacksUseTheBoundState)
{
    const test_clip clip = numbered_clip(4);
    started_filter direct;
    filter_state bound;
    test_host host;
    init_test_host(host, clip);
    filter_state* previous = bind_filter_state(&bound);
    EXPECT_EQ(GetFilterTable()->func_init(host.filter()), 1);
    // The old binding is restored before the assertion below, which leaves the test on failure and
    // would otherwise keep the thread bound to a local that is gone.
    bind_filter_state(previous);
    ASSERT_TRUE(filter_state_ready(bound));

    for (int32_t n = 0; n < 4; ++n) {
        const frame_outcome through_table = run_frame_exported(host, bound, n);
        const frame_outcome through_driver = run_frame(host, direct.st, n);
        EXPECT_EQ(through_table.returned, 1);
        EXPECT_TRUE(through_table.temp_holds_input);
        EXPECT_EQ(through_table.result, through_driver.result) << "frame " << n;
    }
    // func_exit takes no state from its caller, so the record has to be bound again first. The
    // second exit must report success as well.
    previous = bind_filter_state(&bound);
    EXPECT_EQ(GetFilterTable()->func_exit(host.filter()), 1);
    EXPECT_EQ(GetFilterTable()->func_exit(host.filter()), 1);
    bind_filter_state(previous);
    EXPECT_FALSE(filter_state_ready(bound));
    EXPECT_TRUE(host.faults.empty()) << host.faults.front();
}

// A clip that does not change in time comes back as it went in, through every stage.
TEST(FrameDriver, StillClipIsLeftAlone)
{
    // The frame number is ignored, so all five frames are equal: 4 x 4 blocks of luma 900 and 920
    // with constant chroma. The block edges give the stages spatial detail without any change in
    // time.
    const test_clip clip = make_clip(24, 16, 30, 5, [](int32_t, int32_t r, int32_t c) {
        return PIXEL_YC{static_cast<int16_t>(900 + 20 * ((r / 4 + c / 4) % 2)), 40, -40};
    });
    for (bool fast : {false, true}) {
        started_filter f;
        f.st.use_fast_path = fast;
        test_host host;
        init_test_host(host, clip);
        const auto results = run_clip(host, f.st);
        for (std::size_t n = 0; n < results.size(); ++n) {
            EXPECT_EQ(results[n], visible_pixels(clip.frames[n].pixels.data(), clip.w, clip.h, clip.max_w))
                << "frame " << n << (fast ? ", fast path" : ", plain path");
        }
        EXPECT_TRUE(host.faults.empty()) << host.faults.front();
    }
}

// Dots that flip from frame to frame are found, repaired and shown by the diagnostic colours;
// the still surroundings are shown without colour.
TEST(FrameDriver, CheckDisplayShowsRepairedDots)
{
    // The patch covers rows 5..10 and columns 8..15. Its parity includes n, so frames 0, 2 and 4
    // agree and 1 and 3 are inverted: pixel (5, 9) is 1200 in frame 2 and 1000 in frames 1 and 3,
    // with an average equal to the surrounding 1100.
    const test_clip clip = make_clip(24, 16, 30, 5, [](int32_t n, int32_t r, int32_t c) {
        const bool in_patch = r >= 5 && r < 11 && c >= 8 && c < 16;
        const bool high = (r + c + n) % 2 == 0;
        return PIXEL_YC{static_cast<int16_t>(in_patch ? (high ? 1200 : 1000) : 1100), 30, -30};
    });
    for (bool fast : {false, true}) {
        started_filter f;
        f.st.use_fast_path = fast;
        test_host host;
        init_test_host(host, clip);
        host.check[0] = 0;
        host.check[1] = 0;
        host.check[3] = 1;
        const frame_outcome out = run_frame(host, f.st, 2);
        const std::vector<PIXEL_YC> result = visible_pixels(out.result.data(), clip.w, clip.h, clip.max_w);
        int repaired = 0;
        // The two top and bottom rows and column 0 are left out because the display can keep their
        // original chroma, which would fail the colourless check below.
        for (int32_t r = 2; r < clip.h - 2; ++r) {
            for (int32_t c = 1; c < clip.w; ++c) {
                const PIXEL_YC& p = result[static_cast<std::size_t>(r) * clip.w + c];
                // The patch widened by two pixels on each side. Inside this margin a pixel may be
                // coloured or not; outside it must be plain.
                const bool near_patch = r >= 3 && r < 13 && c >= 6 && c < 18;
                // The input chroma is 30 and -30, so 2047 can only come from the display: in cb
                // for the first try, in cr for a shifted one.
                if (p.cb == 2047 || p.cr == 2047) {
                    EXPECT_TRUE(near_patch) << r << "," << c;
                    repaired = repaired + 1;
                } else if (!near_patch) {
                    EXPECT_EQ(p, (PIXEL_YC{1100, 0, 0})) << r << "," << c;
                }
            }
        }
        // Without this the test would pass even if no dot were repaired.
        EXPECT_GT(repaired, 0) << (fast ? "fast path" : "plain path");
        EXPECT_TRUE(host.faults.empty()) << host.faults.front();
    }
}

// What the host is told of finished rows: each row once, top to bottom, all of one frame, and
// each as the frame holds it when the filter returns, although the last pass rewrote rows.
struct reported_rows {
    int32_t w = 0, max_w = 0;
    const void* frame = nullptr;
    // Rows reported so far, which is also the index of the next row to copy.
    int32_t rows = 0;
    int32_t calls = 0;
    std::vector<std::string> faults;
    std::vector<std::vector<PIXEL_YC>> seen;  // row r as it was when reported
};

void record_final_rows(void* context, const void* frame, int32_t rows)
{
    reported_rows& r = *static_cast<reported_rows*>(context);
    // The first call has no earlier frame to compare with; the counter is raised either way.
    if (r.calls++ > 0 && frame != r.frame) r.faults.push_back("another frame");
    // The count is a running total, so it must grow with each call; a repeated or smaller one is a
    // fault.
    if (rows <= r.rows) r.faults.push_back("rows " + std::to_string(rows) + " after " + std::to_string(r.rows));
    r.frame = frame;
    const auto* pixels = static_cast<const PIXEL_YC*>(frame);
    // Copies just the new rows: a report of 8 followed by 16 takes rows 0..7 and then 8..15.
    // Copying at once is what reveals a row rewritten after it was reported.
    for (; r.rows < rows; ++r.rows) {
        const PIXEL_YC* row = pixels + static_cast<std::ptrdiff_t>(r.rows) * r.max_w;
        r.seen.emplace_back(row, row + r.w);
    }
}

TEST(FrameDriver, FinishedRowsAreReportedAsTheFrameEnds)
{
    // Stripes of flipping dots, 260 up or down, lie over luma and chroma that move from frame to
    // frame, so the stages have both dots and real motion to work on. Luma stays within 440..2773.
    const test_clip clip = make_clip(40, 30, 45, 5, [](int32_t n, int32_t r, int32_t c) {
        const bool dots = ((c + n) / 5 + r / 4) % 3 == 0;
        const int32_t dot = dots ? ((r + c + n) % 2 == 0 ? 260 : -260) : 0;
        return PIXEL_YC{static_cast<int16_t>(700 + 37 * ((c * 3 + r + 2 * n) % 50) + dot),
                        static_cast<int16_t>(-400 + 23 * ((c + 3 * n) % 30)),
                        static_cast<int16_t>(300 - 19 * (c % 25))};
    });
    std::vector<PIXEL_YC> without_last_pass;
    // The order matters: the run with 0 stores the picture that the run with 1 is compared with.
    for (int horizontal : {0, 1}) {
        started_filter f;
        reported_rows rep;
        rep.w = clip.w;
        rep.max_w = clip.max_w;
        f.st.rows_final = record_final_rows;
        f.st.rows_final_context = &rep;
        test_host host;
        init_test_host(host, clip);
        host.check[1] = horizontal;
        const frame_outcome out = run_frame(host, f.st, 2);
        const std::vector<PIXEL_YC> result = visible_pixels(out.result.data(), clip.w, clip.h, clip.max_w);
        if (horizontal == 0) {
            // Without the last pass nothing is reported, and the host takes the frame whole.
            EXPECT_EQ(rep.calls, 0);
            without_last_pass = result;
            continue;
        }
        // If the last pass changed nothing, the row comparison below could not tell an early
        // report from a timely one.
        EXPECT_NE(result, without_last_pass) << "the last pass should rewrite rows";
        EXPECT_TRUE(rep.faults.empty()) << rep.faults.front();
        // This has to stop the test, since the loop below indexes rep.seen up to the last row of
        // the clip.
        ASSERT_EQ(rep.rows, clip.h);
        for (int32_t r = 0; r < clip.h; ++r) {
            const std::vector<PIXEL_YC> row(result.begin() + r * clip.w, result.begin() + (r + 1) * clip.w);
            EXPECT_EQ(rep.seen[static_cast<std::size_t>(r)], row) << "row " << r;
        }
    }
}

}  // namespace

// Frames, work-buffer states and line helpers shared by the pass tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "host/host_records.h"
#include "passes/passes.h"
#include "pipeline/pipeline.h"
#include "state/filter_state.h"
#include "wavelet/wavelet.h"

// Outside the w x h area every member holds this, so a stray write shows.
inline constexpr int16_t canary = 0x5A5A;

// A frame of w x h pixels inside a larger buffer: max_w is w + 3 and there are two spare rows.
struct luma_frame {
    int32_t w = 0;
    int32_t h = 0;
    int32_t max_w = 0;
    int32_t max_h = 0;
    std::vector<PIXEL_YC> px;

    luma_frame(int32_t width, int32_t height, const std::function<int32_t(int32_t, int32_t)>& luma)
            : w(width), h(height), max_w(width + 3), max_h(height + 2),
              px(static_cast<size_t>(max_w) * max_h, PIXEL_YC{canary, canary, canary})
    {
        for (int32_t r = 0; r < h; ++r) {
            for (int32_t c = 0; c < w; ++c) {
                at(r, c) = PIXEL_YC{static_cast<int16_t>(luma(r, c)), static_cast<int16_t>(r - c),
                                    static_cast<int16_t>(r + 2 * c)};
            }
        }
    }

    PIXEL_YC& at(int32_t r, int32_t c) { return px[static_cast<size_t>(r) * max_w + c]; }
    const PIXEL_YC& at(int32_t r, int32_t c) const { return px[static_cast<size_t>(r) * max_w + c]; }
    int32_t y(int32_t r, int32_t c) const { return at(r, c).y; }
    PIXEL_YC* data() { return px.data(); }
};

inline bool same_pixels(const luma_frame& a, const luma_frame& b)
{
    return std::equal(a.px.begin(), a.px.end(), b.px.begin(), b.px.end(),
                      [](const PIXEL_YC& p, const PIXEL_YC& q) { return p.y == q.y && p.cb == q.cb && p.cr == q.cr; });
}

// True when only the luma inside w x h may differ between a and b.
inline bool only_luma_inside_differs(const luma_frame& a, const luma_frame& b)
{
    for (int32_t r = 0; r < a.max_h; ++r) {
        for (int32_t c = 0; c < a.max_w; ++c) {
            const PIXEL_YC& p = a.at(r, c);
            const PIXEL_YC& q = b.at(r, c);
            const bool inside = r < a.h && c < a.w;
            if (p.cb != q.cb || p.cr != q.cr || (!inside && p.y != q.y)) {
                return false;
            }
        }
    }
    return true;
}

inline FILTER_PROC_INFO proc_info_for(luma_frame& edit, luma_frame& temp)
{
    FILTER_PROC_INFO pi{};
    pi.ycp_edit = edit.data();
    pi.ycp_temp = temp.data();
    pi.w = edit.w;
    pi.h = edit.h;
    pi.max_w = edit.max_w;
    pi.max_h = edit.max_h;
    pi.frame_n = 1;
    return pi;
}

// A started filter state with the per-frame values the frame driver stores for the default settings.
struct test_state {
    filter_state st;
    test_state()
    {
        start_filter_record(st, cpu_best_set());
        store_frame_values(st, frame_thresholds_for(default_settings()));
        st.cpu_level = 0;
    }
    ~test_state() { filter_exit_state(st); }
    test_state(const test_state&) = delete;
    test_state& operator=(const test_state&) = delete;
};

inline std::vector<float> line_copy(const float* line, int32_t n = 1024) { return {line, line + n}; }

inline bool same_bits(const float* a, const float* b, int32_t n) { return std::memcmp(a, b, sizeof(float) * n) == 0; }

inline void fill_line(float* line, int32_t from, int32_t to, const std::function<float(int32_t)>& value)
{
    for (int32_t e = from; e < to; ++e) {
        line[e] = value(e);
    }
}

// Lumas of a textured picture with dot patterns of both orientations, seeded for replay.
inline std::function<int32_t(int32_t, int32_t)> textured_luma(uint32_t seed, int32_t amplitude = 300)
{
    auto noise = std::make_shared<std::vector<int32_t>>(1024 * 512);
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int32_t> dist(-amplitude / 4, amplitude / 4);
    for (auto& v : *noise) v = dist(gen);
    return [noise, amplitude](int32_t r, int32_t c) {
        const int32_t dots = ((r / 2 + c / 2) % 2 == 0) ? amplitude / 2 : -amplitude / 2;
        return 1000 + 2 * r + c + dots + (*noise)[static_cast<size_t>(r) * 1024 + c];
    };
}

inline luma_frame shifted(const luma_frame& f, int32_t by)
{
    return luma_frame(f.w, f.h, [&](int32_t r, int32_t c) { return f.y(r, c) + by; });
}

// A neighbouring frame whose lumas differ from f's by a threshold, one more, one less, or much more.
inline luma_frame offset_frame(const luma_frame& f, int32_t limit, std::mt19937& gen)
{
    const int32_t offsets[] = {0, limit - 1, limit, limit + 1, -limit, -limit - 1, 500, -700};
    std::uniform_int_distribution<int32_t> pick(0, 7);
    return luma_frame(f.w, f.h, [&](int32_t r, int32_t c) { return f.y(r, c) + offsets[pick(gen)]; });
}

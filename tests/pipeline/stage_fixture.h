// Settings and frame records for calling one pixel stage directly.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_host.h"

// A FILTER object with the default settings and a FILTER_PROC_INFO for w x h frames of stride
// max_w; the stages read nothing else of either.
struct stage_settings {
    int track[level_count] = {};
    int check[switch_count] = {};
    FILTER filter{};
    FILTER_PROC_INFO info{};

    stage_settings(int32_t w, int32_t h, int32_t max_w)
    {
        set_editor_controls(default_settings(), track, check);
        filter.track = track;
        filter.check = check;
        info.w = w;
        info.h = h;
        info.max_w = max_w;
        info.max_h = h;
    }
    stage_settings(const stage_settings&) = delete;
    stage_settings& operator=(const stage_settings&) = delete;
};

// A picture of '.' and '#' (or digits): one string per row.
using picture = std::vector<std::string>;

inline int32_t picture_width(const picture& p) { return p.empty() ? 0 : static_cast<int32_t>(p[0].size()); }
inline int32_t picture_height(const picture& p) { return static_cast<int32_t>(p.size()); }

// What the pixel-stage tests hand the stages: a filter with track and check arrays of its own, and
// a frame record of a given size.
#pragma once

#include "tests/support/thresholds_of.h"

#include <cstdint>

#include "aviutl/filter_table.h"
#include "host/host_records.h"

struct test_filter {
    int track[level_count] = {};
    int check[switch_count] = {};
    FILTER filter;
    test_filter() : filter(*GetFilterTable())
    {
        set_editor_controls(default_settings(), track, check);
        filter.track = track;
        filter.check = check;
    }
    test_filter(const test_filter&) = delete;
    test_filter& operator=(const test_filter&) = delete;
};

inline FILTER_PROC_INFO frame_info(int32_t w, int32_t h, int32_t max_w, PIXEL_YC* edit = nullptr,
                                   PIXEL_YC* temp = nullptr)
{
    FILTER_PROC_INFO info{};
    info.w = w;
    info.h = h;
    info.max_w = max_w;
    info.ycp_edit = edit;
    info.ycp_temp = temp;
    return info;
}

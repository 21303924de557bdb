// A small stand-in for the editor, for tests: it owns a clip of frames whose row stride max_w is
// larger than their width, serves the two filtering-cache services for real (every other service
// entry aborts the test run), records and checks the calls the frame driver makes, and runs frames
// or whole clips through filter_proc_state or through the exported filter table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/host_records.h"
#include "aviutl/frame_proc.h"
#include "tests/support/thresholds_of.h"
#include "pipeline/pipeline.h"

struct filter_state;

// One frame buffer as the host lays it out: h rows of max_w pixels; columns w.. are padding.
struct test_frame {
    int32_t w = 0;
    int32_t h = 0;
    int32_t max_w = 0;
    std::vector<PIXEL_YC> pixels;

    PIXEL_YC& at(int32_t row, int32_t col) { return pixels[static_cast<std::size_t>(row) * max_w + col]; }
    const PIXEL_YC& at(int32_t row, int32_t col) const { return pixels[static_cast<std::size_t>(row) * max_w + col]; }
};

// A frame whose w x h pixels all hold fill and whose padding holds a pattern of its own.
test_frame make_frame(int32_t w, int32_t h, int32_t max_w, PIXEL_YC fill);

// The w x h pixels of a buffer with row stride max_w, packed row after row.
std::vector<PIXEL_YC> visible_pixels(const PIXEL_YC* image, int32_t w, int32_t h, int32_t max_w);

using pixel_source = std::function<PIXEL_YC(int32_t frame, int32_t row, int32_t col)>;

struct test_clip {
    int32_t w = 0;
    int32_t h = 0;
    int32_t max_w = 0;
    std::vector<test_frame> frames;
};

// frame_n frames of w x h pixels from source, with row stride max_w.
test_clip make_clip(int32_t w, int32_t h, int32_t max_w, int32_t frame_n, const pixel_source& source);

// A service call the frame driver made.
struct host_call {
    enum kind_type { cache_size, fetch } kind;
    int32_t frame;  // fetch: the frame number asked for
};

struct test_host;

// The FILTER object handed to the driver, with the way back to its host.
struct host_filter {
    FILTER filter;
    test_host* owner;
};

struct test_host {
    host_filter object{};
    EXFUNC exfunc{};
    int track[level_count] = {};  // the settings' defaults, from the constructor
    int check[switch_count] = {};
    const test_clip* clip = nullptr;
    int32_t max_h = 0;    // rows of the edit and scratch buffers; the clip's h unless a test says otherwise
    int edit_handle = 0;  // editp points here

    std::vector<int32_t> null_frames;  // frames of the clip whose fetch answers null
    test_frame out_of_range_image;     // what a fetch outside the clip answers

    // The calls of the last frame, and every fault seen since init_test_host (wrong arguments,
    // calls out of order, requests outside the clip beyond the four neighbour fetches).
    std::vector<host_call> calls;
    std::vector<std::string> faults;

    test_host() { set_editor_controls(default_settings(), track, check); }
    FILTER* filter() { return &object.filter; }
};

void init_test_host(test_host& host, const test_clip& clip);

// The clip frame an image from the services is: its number, -1 for the out-of-range answer,
// -2 for anything else.
int32_t frame_of_image(const test_host& host, const PIXEL_YC* image);

// The record for frame n of the host's clip, without frame buffers.
FILTER_PROC_INFO frame_info(const test_host& host, int32_t n);

struct frame_outcome {
    int32_t returned = 0;
    std::vector<PIXEL_YC> result;   // the h x max_w pixels ycp_edit points at on return
    bool temp_holds_input = false;  // ycp_temp points at the untouched buffer that went in as ycp_edit
};

// Runs frame n: ycp_edit holds a copy of the clip's frame n, ycp_temp a garbage pattern.
frame_outcome run_frame(test_host& host, filter_state& st, int32_t n, frame_buffer_alloc_fn* alloc = nullptr);

// The same through GetFilterTable()->func_proc, with st bound as the active state.
frame_outcome run_frame_exported(test_host& host, filter_state& st, int32_t n);

// Every frame of the clip in order through filter_proc_state; the visible w x h pixels of each result.
std::vector<std::vector<PIXEL_YC>> run_clip(test_host& host, filter_state& st);

// The filter state records of one filter instance. VapourSynth calls the filter from many threads at
// once; each call takes a record of its own from here (the filter's process-wide state in one
// record), binds it to its thread for the filter's callbacks and gives it back. A record is made
// the first time every record is in use, so there are never more than calls at one time, which is
// at most the core's threads; all are shut down and freed with the filter instance.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frames/final_rows.h"
#include "frames/frame_conversion.h"
#include "host/host_records.h"
#include "frames/frame_memory.h"
#include "state/filter_state.h"

// A frame the call in hand hands the filter, and that frame's lumas as a plane of their own.
struct call_frame {
    int index = -1;
    const PIXEL_YC* pixels = nullptr;
    const int16_t* lumas = nullptr;
};

// Where the call in hand puts the filter's result: the output frame's planes, converted a band at
// a time as the filter reports rows final (filter_state's rows_final hook), while they are still
// in the cache.
struct call_output {
    const sample_format* format = nullptr;
    const PIXEL_YC* input = nullptr;  // the pixels of frame n, as the filter was handed them
    frame_planes in;                  // frame n's samples
    frame_planes out;                 // the output frame's
    final_rows_progress progress;
};

struct pooled_state {
    filter_state state;
    FILTER filter{};  // the filter object the callbacks get: the table's copy with the settings
    // The scratch frame the filter builds its picture in (w x h, stride w).
    frame_array<PIXEL_YC> scratch;
    // The frames of the call in hand, n-2 to n+2 within the clip, each once.
    call_frame frames[5];
    int frame_count = 0;
    int w = 0;  // the clip's frame size
    int h = 0;
    int frame_n = 0;  // the clip's length
    call_output output;
};

struct state_pool {
    const FILTER_DLL* table = nullptr;
    int* track = nullptr;  // the instance's settings, which every record's filter object points at
    int* check = nullptr;
    size_t pixels = 0;  // of a scratch frame
    std::mutex lock;
    std::vector<std::unique_ptr<pooled_state>> records;
    std::vector<pooled_state*> idle;
};

// A record for one call: an idle one, or a new one started with the table's func_init. Null with
// a one-line reason in error when a new record cannot start.
pooled_state* take_state(state_pool& pool, std::string& error);
void give_back_state(state_pool& pool, pooled_state* st);
// func_exit on every record, then frees them. No call may be running.
void close_state_pool(state_pool& pool);

// The frame of the call in hand that the filter asks for: the clip's frame k, or its nearest
// frame for k outside the clip (the frame driver puts its own choice in place of those).
const call_frame* call_frame_for(const pooled_state& st, int k);

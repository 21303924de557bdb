// Started filters for a frame server that calls the filter from many threads at once (VapourSynth,
// AviSynth+ under Prefetch): each call takes an instance of its own from here, with a result
// picture to filter into, and gives it back. An instance is started the first time every one is
// in use, so there are never more than calls at one time; all are stopped with the pool.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "core/quillfen_core.h"
#include "frames/frame_memory.h"

struct pooled_instance {
    quillfen_instance* instance = nullptr;
    // The picture the call filters into: the pool's w x h, stride w, cleared when started.
    frame_array<PIXEL_YC> result;
};

struct instance_pool {
    quillfen_start_options options{cpu_set_c};  // given by init_instance_pool
    int32_t w = 0;
    int32_t h = 0;
    std::mutex lock;
    std::vector<std::unique_ptr<pooled_instance>> records;
    std::vector<pooled_instance*> idle;
};

// Sets the options every instance starts with and the size of their result pictures. No instance
// is started yet.
void init_instance_pool(instance_pool& pool, const quillfen_start_options& options, int32_t w, int32_t h);

// An instance for one call: an idle one, or a new one started with the pool's options. Null with
// status saying why when a new one cannot start.
pooled_instance* take_instance(instance_pool& pool, quillfen_status& status);
void give_back_instance(instance_pool& pool, pooled_instance* instance);

// Stops every instance and frees them. No call may be running.
void close_instance_pool(instance_pool& pool);

// The picture of a pooled instance, for quillfen_filter_frame.
quillfen_picture pooled_picture(const instance_pool& pool, pooled_instance& instance);

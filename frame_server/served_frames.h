// What a frame-server plug-in does for one output frame, whatever the server: the clip's frames
// that the core's window names, converted once for every output frame that reads them; an
// instance of the filter from the pool; and the result converted into the output frame's planes a
// band at a time as its rows become final. The server fetches the frames (window_frames of
// window_for says which), hands over their planes and makes the output frame.
#pragma once

#include <cstdint>

#include "core/quillfen_core.h"
#include "frame_server/converted_frames.h"
#include "frame_server/instance_pool.h"
#include "frames/frame_conversion.h"

// One filter instance of a script: its clip's layout and length, its settings, its frames and the
// started filters its calls take.
struct served_clip {
    sample_format format;
    int32_t frame_count = 0;
    quillfen_settings settings = default_settings();
    converted_frames cache;
    instance_pool instances;
};

// Makes clip ready for calls from about threads threads at once; no filter is started yet. Its
// filters run the kernels of kernel_set (the plug-in's, taken when the script made the filter),
// and its conversions the row kernels of the same set, taken here once.
void start_served_clip(served_clip& clip, const sample_format& format, int32_t frame_count,
                       const quillfen_settings& settings, int threads, cpu_set kernel_set);
// Stops every started filter; no call may be running.
void close_served_clip(served_clip& clip);

// Output frame n into out: sources[i] holds the samples of the clip's frame indices[i], for the
// count frames that window_frames(window_for(n, frame_count), indices) gave. Fails with a one-line
// reason where no filter could start. Throws std::bad_alloc when there is no memory for the
// converted frames.
quillfen_status serve_frame(served_clip& clip, int32_t n, const int32_t (&indices)[window_slots],
                            const frame_planes (&sources)[window_slots], int32_t count, const frame_planes& out);

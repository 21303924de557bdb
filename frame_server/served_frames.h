// What a frame-server plug-in does for one output frame, whatever the server: the frames it reads
// (n-2 to n+2 kept inside the clip), their conversion to the filter's pixels through the clip's
// cache, a filter record from the clip's pool, and the result converted back into the output
// frame's planes, a band at a time as the filter reports rows final. The server only fetches the
// frames, hands over their planes and makes the output frame.
#pragma once

#include <string>

#include "frame_server/converted_frames.h"
#include "frame_server/state_pool.h"
#include "aviutl/filter_table.h"
#include "frames/frame_conversion.h"
#include "host/host_records.h"

// One filter instance: its clip's layout and length, its settings, its frames and records.
struct served_clip {
    sample_format format;
    int frame_n = 0;
    int track[track_count] = {};
    int check[check_count] = {};
    converted_frames cache;
    state_pool states;
};

// Makes clip ready for calls from up to threads threads at once, with the filter table's
// callbacks and the settings given.
void start_served_clip(served_clip& clip, const FILTER_DLL* table, const sample_format& format, int frame_n,
                       const int (&track)[track_count], const int (&check)[check_count], int threads);
// Shuts down every record; no call may be running.
void close_served_clip(served_clip& clip);

// The frames output frame n reads, ascending and each once; returns how many (1 to 5).
int served_window(int n, int frame_n, int (&indices)[5]);

// Output frame n into out: sources[i] holds the samples of frame indices[i], for the count frames
// served_window gave. Empty on success, else a one-line reason (the filter could not start).
// Throws std::bad_alloc when there is no memory for the converted frames.
std::string serve_frame(served_clip& clip, int n, const int (&indices)[5], const frame_planes (&sources)[5], int count,
                        const frame_planes& out);

// The editor's frame callback as an adaptor onto the core: the track bars and check boxes become
// the settings, the two filtering-cache services the neighbour frames, and the frame is run
// through the core's frame driver on an explicit state record.
#pragma once

#include <cstdint>

#include "host/host_records.h"
#include "pipeline/pipeline.h"
#include "state/settings.h"

struct filter_state;

// The settings the editor's filter object holds: track[0..7] as they are, a check box on (1) when
// its value equals 1 and off (0) otherwise. The values are not range-checked: the editor keeps them
// within the description's ranges.
quillfen_settings settings_of(const FILTER* filter);

// Fetches frames n-2, n-1, n+1, n+2 from the host's filtering cache (all four requests, in that
// order) and applies the clip-end substitutions to the results. A slot still holding the result for
// a frame outside 0..frame_n-1 afterwards is fetched again for the nearest frame of the clip, so
// every slot holds the frame window_for (core/quillfen_core.h) names. Returns false when the host
// handed back no image for a frame of the clip, or the clip has no frames.
bool fetch_neighbour_frames(FILTER* filter, const FILTER_PROC_INFO* proc_info, neighbour_frames& frames);

// The per-frame callback on an explicit state record. Always returns 1. Frames larger than
// 720 x 480 come back cleared to zero; while st is not ready, or when the host has no image for a
// neighbour or a per-frame buffer cannot be had, the frame passes through unchanged.
int32_t filter_proc_state(filter_state& st, FILTER* filter, FILTER_PROC_INFO* proc_info,
                          frame_buffer_alloc_fn* alloc = nullptr);

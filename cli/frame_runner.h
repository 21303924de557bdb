// Drives the filter over a stream of frames from a window of decoded frames: the linked filter
// through the core's entry, one instance per worker, or a plug-in module's table the way the
// editor drives it (--plugin, cli/editor_host.h), one frame at a time.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/stream_io.h"
#include "cli/video_format.h"
#include "host/pixel.h"
#include "state/settings.h"

struct editor_module;

// Which filter runs: a plug-in module's table where module is set, else the filter linked in, whose
// large blocks come from allocate (null: frame memory on large pages).
struct filter_source {
    const editor_module* module = nullptr;
    void* (*allocate)(size_t bytes) = nullptr;
};

// The filter linked into this program.
filter_source linked_filter_source();

// One frame kept for a picture: input and result in the host's pixels, stride w.
struct frame_pair {
    int index = -1;
    int w = 0;
    int h = 0;
    std::vector<PIXEL_YC> input;
    std::vector<PIXEL_YC> output;
};

struct run_config {
    quillfen_settings settings = default_settings();
    int threads = 1;
    int max_w = 0;                 // row stride of every frame buffer; 0 means the frame width
    bool progress = false;         // redraw a progress line on standard error
    int64_t expected_frames = -1;  // the clip's length when known in advance
    int keep_frame = -1;           // frame whose input and result are kept in run_result::kept
    bool plain = false;            // run the plain passes instead of the fast path (linked filter only)
};

struct run_result {
    int frames = 0;  // frames written
    double seconds = 0.0;
    bool interrupted = false;
    frame_pair kept;
};

// Filters every frame of in (whose header, if any, has been read into f) to out, in order, after
// the stream header, which is written once the filter has started (a filter that cannot start
// fails with nothing written). Complete frames before a read error are filtered and written
// before the error is passed on.
run_result filter_stream(const filter_source& source, const video_format& f, byte_reader& in, byte_writer& out,
                         const run_config& config);

// The length of a clip read from a regular file, when its size says so exactly; else -1.
int64_t frames_in_file(const std::string& path, const video_format& f, size_t header_bytes);

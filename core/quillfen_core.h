// The filter's own entry, the one header of the core a host includes: the settings (their table,
// record and check), the time window of a frame (which frames to fetch, with the clip ends
// settled once for every host), start, filter one frame and stop, and the frame-size check with a
// crop that fits. A host converts its frames to PIXEL_YC, fills a window and calls
// quillfen_filter_frame; it needs nothing of the editor's plug-in interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cpu/cpu.h"
#include "host/pixel.h"
#include "state/settings.h"

// ---- the time window ------------------------------------------------------------------------

// The frames one frame is filtered with: n-2, n-1, n, n+1, n+2 in slots 0 to 4.
inline constexpr int32_t window_slots = 5;
inline constexpr int32_t window_middle = 2;  // the slot of frame n itself

struct quillfen_window {
    int32_t frame = 0;        // n, from 0
    int32_t frame_count = 0;  // the clip's length, at least n + 1
    // The clip's frame whose image each slot takes, from window_for: n - 2 + i where that lies in
    // the clip; at the clip's ends the frame as far on the other side of n, and where a clip of one
    // to three frames has none there either, the nearest frame of the clip. Always 0 .. count - 1.
    int32_t source[window_slots] = {};
    // The host's images of frames source[0 .. 4] (slots with the same source may share one): h
    // rows of w pixels, row r from r * stride on, unchanged during the call.
    const PIXEL_YC* image[window_slots] = {};
    // Optional: the same frames' lumas as planes of their own (same stride), for the fast passes to
    // read a third of the bytes; null where the host has none.
    const int16_t* luma[window_slots] = {};
};

// The window of frame n in a clip of frame_count frames, its source[] filled, images null. Frame
// numbers and lengths up to INT32_MAX work. Needs 0 <= n < frame_count.
quillfen_window window_for(int32_t n, int32_t frame_count);

// The distinct frames of w.source, ascending: what a host fetches for frame n. Returns how many
// (1 to 5) went into frames.
int32_t window_frames(const quillfen_window& w, int32_t (&frames)[window_slots]);

// ---- start, filter, stop ----------------------------------------------------------------------

// A value that says whether a call worked, and if not, why, in one line.
struct quillfen_status {
    std::string error;  // empty: it worked
    bool ok() const { return error.empty(); }
};

struct quillfen_start_options {
    // The vector set whose kernels the filter runs, at most: every table is chosen from it at start
    // and kept in the record. The host gives the set it was started with (cpu_best_set() as it
    // starts: the best this machine runs within the cap); nothing in the core asks the processor.
    // A set the machine cannot run is taken down to the best it can.
    cpu_set kernel_set;
    // The plain passes instead of the fast ones (the same bits, about ten times slower).
    bool plain_passes = false;
    // Where the filter's large blocks come from (its work buffers, with 8 MiB of planes for the
    // plain passes, taken only where they run, and the fast passes' kept work space); null means
    // std::malloc. They are released with std::free.
    void* (*allocate)(std::size_t bytes) = nullptr;

    explicit quillfen_start_options(cpu_set set) : kernel_set(set) {}
};

// One started filter: its work buffers, per-frame values and kernel tables. One frame at a time;
// a host that filters frames in parallel starts one per thread (or keeps a pool).
struct quillfen_instance;

struct quillfen_started {
    quillfen_instance* instance = nullptr;  // null when it could not start
    quillfen_status status;                 // why not: no memory, or a processor it cannot run on
};

quillfen_started quillfen_start(const quillfen_start_options& options);

// Frees everything of instance; null does nothing.
void quillfen_stop(quillfen_instance* instance);

// The vector set an instance runs.
cpu_set quillfen_kernel_set(const quillfen_instance& instance);

// Where the result goes: h rows of w pixels, row r from r * stride on, the window's size and
// stride. It must not be one of the window's images, which the filter only reads.
struct quillfen_picture {
    PIXEL_YC* pixels = nullptr;
    int32_t w = 0;
    int32_t h = 0;
    int32_t stride = 0;
};

// Told as the filter finishes rows of the result, so a host can convert them while they are still
// in the cache: rows_final(context, result, rows) says rows 0 .. rows - 1 of result change no
// more in this call. Rows no call reported must be taken once quillfen_filter_frame returns.
struct quillfen_rows_sink {
    void (*rows_final)(void* context, const PIXEL_YC* result, int32_t rows) = nullptr;
    void* context = nullptr;
};

// Filters frame window.frame (image[window_middle]) into out, w x h. Refused, with out not
// written, for settings out of range, a window or picture that does not fit, a frame over
// filter_max_w x filter_max_h (see quillfen_check_frame_size) or no memory for the frame's work buffers.
quillfen_status quillfen_filter_frame(quillfen_instance& instance, const quillfen_settings& settings,
                                      const quillfen_window& window, const quillfen_picture& out,
                                      const quillfen_rows_sink* sink = nullptr);

// ---- the frame size -------------------------------------------------------------------------

struct quillfen_crop {
    int32_t left = 0;
    int32_t top = 0;
    int32_t w = 0;
    int32_t h = 0;
};

// Whether the filter takes frames of w x h, and if not, a crop that fits: the largest size within
// the limit, centred, with an even number of lines off the top (the first field stays first), its
// left edge and width on whole chroma samples (even, and multiples of 4 for 4:1:1) and
// its top and height on whole chroma rows. Each host words its own advice from it.
struct quillfen_size_check {
    bool fits = true;
    int32_t w = 0;
    int32_t h = 0;
    int32_t max_w = filter_max_w;
    int32_t max_h = filter_max_h;
    bool looks_pal = false;  // 576 lines: PAL video, which no crop makes right
    // Wider than 768 or taller than 576, well past the sizes NTSC captures come in: a
    // high-definition or scaled picture, which no crop makes right either.
    bool not_standard_definition = false;
    quillfen_crop crop;  // when it does not fit
};

quillfen_size_check quillfen_check_frame_size(int32_t w, int32_t h, int32_t chroma_shift_x = 0,
                                              int32_t chroma_shift_y = 0);

// The one-line refusal for a check that does not fit, in every host's words but the crop: it names
// the size and the limit and ends with "e.g. " and crop_call (the host's own crop of c.crop), or,
// for PAL and for frames that are not standard definition, says so. Empty when c fits.
std::string quillfen_frame_size_message(const quillfen_size_check& c, const std::string& crop_call);

// The clip's frames in the filter's pixels, each converted once for all the output frames that read
// it: output frame n reads frames n-2 to n+2, so without this every source frame would be converted
// five times. Calls from many threads share the frames under one lock; a frame is converted by the
// first call that wants it, outside the lock, while the others that want it wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "frames/frame_conversion.h"
#include "host/pixel.h"
#include "frames/frame_memory.h"

struct converted_frame {
    int index = -1;         // the clip's frame held, -1 for none; under the lock
    bool ready = false;     // the conversion is finished; under the lock
    int users = 0;          // calls holding the frame; under the lock
    uint64_t last_use = 0;  // when a call last took it; the frame longest unused is replaced first
    // h rows of w pixels (the stride is the width), and the same frame's lumas alone.
    frame_array<PIXEL_YC> pixels;
    frame_array<int16_t> lumas;
};

struct converted_frames {
    sample_format format;
    conversion_context conversion;  // the row kernels, taken when the cache is set up
    // Frames kept beyond those in use, for the calls to come: enough for every thread's window of
    // five frames when the threads work on neighbouring frames, as they do.
    size_t keep = 0;
    std::mutex lock;
    std::condition_variable converted;                     // a conversion finished or was given up
    std::vector<std::unique_ptr<converted_frame>> frames;  // never shrinks; frames never move
    uint64_t clock = 0;
};

void init_converted_frames(converted_frames& cache, const sample_format& format, int threads,
                           const conversion_context& conversion);

// Frame index of the clip in the filter's pixels, converted from planes (that frame's samples)
// unless it is held already. The frame stays valid until release_converted. Throws std::bad_alloc
// when a new frame's memory cannot be had; the cache is then as it was.
converted_frame* acquire_converted(converted_frames& cache, int index, const frame_planes& planes);
void release_converted(converted_frames& cache, converted_frame* frame);

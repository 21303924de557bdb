// Frame-sized pixel buffers for the command's window and workers, on memory the system may back
// with 2 MiB pages where it offers them (Linux), so that a pass over a frame and its neighbours
// needs a few address translations instead of hundreds.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

#include "host/host_records.h"

struct frame_memory_free {
    void operator()(PIXEL_YC* p) const { std::free(p); }
};
using frame_pixels = std::unique_ptr<PIXEL_YC[], frame_memory_free>;

// count pixels, not cleared; throws std::bad_alloc when there is no memory.
frame_pixels allocate_frame_pixels(size_t count);

// bytes for the filter's work buffers (its state's allocate_hook), released with std::free: blocks
// of 1 MiB and more as whole large pages where the system offers them, smaller ones from the heap.
// Null when there is no memory.
void* allocate_work_block(size_t bytes);

// Memory for the hosts' frames and the filter's work buffers (the command's frame window and
// workers, the VapourSynth plug-in's converted frames and state records), on 2 MiB pages where the
// system offers them (Linux): the passes sweep whole frames and planes, and a few address
// translations then serve where hundreds would. Blocks are released with std::free.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

// bytes, not cleared: blocks of 1 MiB and more aligned to and advised for large pages, smaller
// ones from the heap. Null when there is no memory. Fits filter_state's allocate_hook.
void* allocate_frame_block(size_t bytes);

struct frame_block_free {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using frame_array = std::unique_ptr<T[], frame_block_free>;

// count elements, not cleared; throws std::bad_alloc when there is no memory.
template <class T>
frame_array<T> allocate_frame_array(size_t count)
{
    void* p = allocate_frame_block(count * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return frame_array<T>(static_cast<T*>(p));
}

// The clip's frames in the filter's pixels, converted once for every call that reads them.
#include "frame_server/converted_frames.h"

#include <algorithm>
#include <new>

namespace {

// The frame to hold a frame not held yet: a new one while fewer than keep exist or every one is
// in use, else the one unused longest. Under the lock.
converted_frame* frame_to_fill(converted_frames& cache)
{
    converted_frame* oldest = nullptr;
    for (const std::unique_ptr<converted_frame>& f : cache.frames) {
        if (f->users == 0 && (oldest == nullptr || f->last_use < oldest->last_use)) oldest = f.get();
    }
    if (oldest != nullptr && cache.frames.size() >= cache.keep) return oldest;
    cache.frames.push_back(std::make_unique<converted_frame>());
    return cache.frames.back().get();
}

}  // namespace

void init_converted_frames(converted_frames& cache, const sample_format& format, int threads,
                           const conversion_context& conversion)
{
    cache.format = format;
    cache.conversion = conversion;
    cache.keep = static_cast<size_t>(std::max(threads, 1)) + 8;
}

converted_frame* acquire_converted(converted_frames& cache, int index, const frame_planes& planes)
{
    std::unique_lock<std::mutex> g(cache.lock);
    for (;;) {
        auto held = std::find_if(cache.frames.begin(), cache.frames.end(),
                                 [&](const std::unique_ptr<converted_frame>& f) { return f->index == index; });
        if (held == cache.frames.end()) break;
        converted_frame* f = held->get();
        ++f->users;
        f->last_use = ++cache.clock;
        cache.converted.wait(g, [&] { return f->ready || f->index != index; });
        if (f->ready) return f;
        // The call converting it could not: look again, and convert it here.
        --f->users;
    }

    converted_frame* f = frame_to_fill(cache);
    f->index = index;
    f->ready = false;
    f->users = 1;
    f->last_use = ++cache.clock;
    g.unlock();
    const sample_format& fmt = cache.format;
    const size_t pixel_count = static_cast<size_t>(fmt.w) * fmt.h;
    try {
        if (!f->pixels) f->pixels = allocate_frame_array<PIXEL_YC>(pixel_count);
        if (!f->lumas) f->lumas = allocate_frame_array<int16_t>(pixel_count);
    } catch (const std::bad_alloc&) {
        g.lock();
        f->index = -1;  // callers waiting for it look again
        --f->users;
        g.unlock();
        cache.converted.notify_all();
        throw;
    }
    frame_planes_to_host(cache.conversion, fmt, planes, f->pixels.get(), fmt.w, f->lumas.get());
    g.lock();
    f->ready = true;
    g.unlock();
    cache.converted.notify_all();
    return f;
}

void release_converted(converted_frames& cache, converted_frame* frame)
{
    std::lock_guard<std::mutex> g(cache.lock);
    --frame->users;
}

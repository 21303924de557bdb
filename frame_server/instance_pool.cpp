// The pool of started filters a frame server's calls take from and give back.
#include "frame_server/instance_pool.h"

#include <algorithm>
#include <new>

namespace {

std::unique_ptr<pooled_instance> start_instance(const instance_pool& pool, quillfen_status& status)
{
    const size_t pixels = static_cast<size_t>(pool.w) * static_cast<size_t>(pool.h);
    std::unique_ptr<pooled_instance> p(new (std::nothrow) pooled_instance);
    if (p) p->result.reset(static_cast<PIXEL_YC*>(allocate_frame_block(pixels * sizeof(PIXEL_YC))));
    if (!p || !p->result) {
        status.error = "out of memory for the filter's frames";
        return nullptr;
    }
    // The filter writes every pixel of its result before it reads one; it starts cleared all the
    // same, so that no call depends on what another left in it.
    std::fill(p->result.get(), p->result.get() + pixels, PIXEL_YC{0, 0, 0});
    quillfen_started started = quillfen_start(pool.options);
    status = started.status;
    if (started.instance == nullptr) return nullptr;
    p->instance = started.instance;
    return p;
}

}  // namespace

void init_instance_pool(instance_pool& pool, const quillfen_start_options& options, int32_t w, int32_t h)
{
    pool.options = options;
    pool.w = w;
    pool.h = h;
}

pooled_instance* take_instance(instance_pool& pool, quillfen_status& status)
{
    {
        std::lock_guard<std::mutex> g(pool.lock);
        if (!pool.idle.empty()) {
            pooled_instance* p = pool.idle.back();
            pool.idle.pop_back();
            return p;
        }
    }
    // Started outside the lock: the work buffers take a while to clear.
    std::unique_ptr<pooled_instance> p = start_instance(pool, status);
    if (!p) return nullptr;
    std::lock_guard<std::mutex> g(pool.lock);
    try {
        pool.records.push_back(std::move(p));  // leaves p as it was if it throws
    } catch (...) {
        quillfen_stop(p->instance);
        throw;
    }
    return pool.records.back().get();
}

void give_back_instance(instance_pool& pool, pooled_instance* instance)
{
    std::lock_guard<std::mutex> g(pool.lock);
    pool.idle.push_back(instance);
}

void close_instance_pool(instance_pool& pool)
{
    for (const std::unique_ptr<pooled_instance>& p : pool.records) quillfen_stop(p->instance);
    pool.records.clear();
    pool.idle.clear();
}

quillfen_picture pooled_picture(const instance_pool& pool, pooled_instance& instance)
{
    return quillfen_picture{instance.result.get(), pool.w, pool.h, pool.w};
}

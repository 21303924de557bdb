#include "frame_server/state_pool.h"

#include <algorithm>
#include <new>

namespace {

// The lumas of a frame the filter was handed: always one of the call's frames.
const int16_t* call_lumas(void* context, const void* frame)
{
    const pooled_state& st = *static_cast<const pooled_state*>(context);
    for (int i = 0; i < st.frame_count; ++i) {
        if (st.frames[i].pixels == frame) return st.frames[i].lumas;
    }
    return nullptr;
}

std::string start_failure(int started, const filter_state& st)
{
    if (st.lines_block == nullptr) return "its work buffers could not be allocated";
    if (!st.kernels_usable) return "this processor cannot run it";
    if (started == 0) return "its start-up reported a failure";
    return std::string();
}

// The table's func_exit on st's record, bound to this thread for the call.
void exit_state(pooled_state& st)
{
    filter_state* previous = bind_filter_state(&st.state);
    if (st.filter.func_exit != nullptr) st.filter.func_exit(&st.filter);
    bind_filter_state(previous);
}

std::unique_ptr<pooled_state> start_state(const state_pool& pool, std::string& error)
{
    std::unique_ptr<pooled_state> st(new (std::nothrow) pooled_state);
    if (st) st->scratch.reset(static_cast<PIXEL_YC*>(allocate_frame_block(pool.pixels * sizeof(PIXEL_YC))));
    if (!st || !st->scratch) {
        error = "out of memory for the filter's frames";
        return nullptr;
    }
    // The filter writes every pixel of the scratch frame before it reads one; it starts cleared all
    // the same, so that no call depends on what another left in it.
    std::fill(st->scratch.get(), st->scratch.get() + pool.pixels, PIXEL_YC{0, 0, 0});
    st->state.use_fast_path = true;
    st->state.allocate_hook = allocate_frame_block;
    st->state.luma_plane = call_lumas;
    st->state.luma_plane_context = st.get();
    st->filter = *pool.table;
    st->filter.track = pool.track;
    st->filter.check = pool.check;
    filter_state* previous = bind_filter_state(&st->state);
    const int started = st->filter.func_init != nullptr ? st->filter.func_init(&st->filter) : 1;
    bind_filter_state(previous);
    error = start_failure(started, st->state);
    if (!error.empty()) {
        exit_state(*st);
        return nullptr;
    }
    return st;
}

}  // namespace

pooled_state* take_state(state_pool& pool, std::string& error)
{
    {
        std::lock_guard<std::mutex> g(pool.lock);
        if (!pool.idle.empty()) {
            pooled_state* st = pool.idle.back();
            pool.idle.pop_back();
            return st;
        }
    }
    // Started outside the lock: the work buffers take a while to clear.
    std::unique_ptr<pooled_state> st = start_state(pool, error);
    if (!st) return nullptr;
    std::lock_guard<std::mutex> g(pool.lock);
    try {
        pool.records.push_back(std::move(st));  // leaves st as it was if it throws
    } catch (...) {
        exit_state(*st);
        throw;
    }
    return pool.records.back().get();
}

void give_back_state(state_pool& pool, pooled_state* st)
{
    std::lock_guard<std::mutex> g(pool.lock);
    pool.idle.push_back(st);
}

void close_state_pool(state_pool& pool)
{
    for (const std::unique_ptr<pooled_state>& st : pool.records) exit_state(*st);
    pool.records.clear();
    pool.idle.clear();
}

const call_frame* call_frame_for(const pooled_state& st, int k)
{
    const int index = std::clamp(k, 0, st.frame_n - 1);
    for (int i = 0; i < st.frame_count; ++i) {
        if (st.frames[i].index == index) return &st.frames[i];
    }
    return nullptr;
}

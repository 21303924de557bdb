#include "frame_server/served_frames.h"

#include <algorithm>
#include <cstring>

#include "state/filter_state.h"

namespace {

// Frames the driver fetches around its own: n-2 to n+2.
constexpr int window_reach = 2;

// ---- the host services the filter calls -------------------------------------------------------

int QF_CDECL service_set_cache_size(void*, int, int, int, int)
{
    return 1;  // every call holds n-2 to n+2
}

PIXEL_YC* QF_CDECL service_get_cache_frame(void*, void* editp, int n, int* w, int* h)
{
    const pooled_state& st = *static_cast<const pooled_state*>(editp);
    const call_frame* f = call_frame_for(st, n);
    if (w != nullptr) *w = st.w;
    if (h != nullptr) *h = st.h;
    return f != nullptr ? const_cast<PIXEL_YC*>(f->pixels) : nullptr;
}

// The filter calls only the two filtering-cache services; the others stay empty.
EXFUNC* host_services()
{
    static EXFUNC table = [] {
        EXFUNC ex;
        std::memset(&ex, 0, sizeof ex);
        ex.set_ycp_filtering_cache_size = &service_set_cache_size;
        ex.get_ycp_filtering_cache_ex = &service_get_cache_frame;
        return ex;
    }();
    return &table;
}

// The rows the filter reports final in frame, converted to the output a block row at a time.
void convert_final_rows(void* context, const void* frame, int32_t rows)
{
    call_output& o = *static_cast<call_output*>(context);
    const sample_format& f = *o.format;
    const block_band b = take_final_block_rows(o.progress, frame, rows, frame_block_rows(f),
                                               [&f](int blocks) { return frame_rows_read(f, blocks); });
    if (b.from < b.to)
        frame_planes_rows_from_host(f, static_cast<const PIXEL_YC*>(frame), o.input, f.w, o.in, o.out, b.from, b.to);
}

// What one call holds, given back on every way out.
struct call_holdings {
    served_clip& clip;
    converted_frame* converted[5] = {};
    pooled_state* state = nullptr;

    ~call_holdings()
    {
        if (state != nullptr) give_back_state(clip.states, state);
        for (converted_frame* f : converted) {
            if (f != nullptr) release_converted(clip.cache, f);
        }
    }
};

}  // namespace

void start_served_clip(served_clip& clip, const FILTER_DLL* table, const sample_format& format, int frame_n,
                       const int (&track)[track_count], const int (&check)[check_count], int threads)
{
    clip.format = format;
    clip.frame_n = frame_n;
    std::copy(track, track + track_count, clip.track);
    std::copy(check, check + check_count, clip.check);
    init_converted_frames(clip.cache, format, threads);
    clip.states.table = table;
    clip.states.track = clip.track;
    clip.states.check = clip.check;
    clip.states.pixels = static_cast<size_t>(format.w) * format.h;
}

void close_served_clip(served_clip& clip) { close_state_pool(clip.states); }

// The driver replaces a neighbour outside the clip by one inside it; in clips of fewer than four
// frames some neighbours stay outside, and the services answer those with the nearest frame.
int served_window(int n, int frame_n, int (&indices)[5])
{
    int count = 0;
    for (int k = n - window_reach; k <= n + window_reach; ++k) {
        const int index = std::clamp(k, 0, frame_n - 1);
        if (count == 0 || indices[count - 1] != index) indices[count++] = index;
    }
    return count;
}

std::string serve_frame(served_clip& clip, int n, const int (&indices)[5], const frame_planes (&sources)[5], int count,
                        const frame_planes& out)
{
    call_holdings held{clip};
    const sample_format& format = clip.format;
    int own = 0;  // the position of frame n among them
    for (int i = 0; i < count; ++i) {
        if (indices[i] == n) own = i;
    }
    // The newest first: no call for an earlier frame needs it, so it is rarely another call's to
    // convert, and by the time it is done the older ones usually are too.
    for (int i = count - 1; i >= 0; --i) held.converted[i] = acquire_converted(clip.cache, indices[i], sources[i]);

    std::string error;
    held.state = take_state(clip.states, error);
    if (held.state == nullptr) return "cannot start the filter: " + error;
    pooled_state& st = *held.state;
    st.w = format.w;
    st.h = format.h;
    st.frame_n = clip.frame_n;
    st.frame_count = count;
    for (int i = 0; i < count; ++i)
        st.frames[i] = call_frame{indices[i], held.converted[i]->pixels.get(), held.converted[i]->lumas.get()};
    st.filter.exfunc = host_services();

    // The filter builds its picture in the scratch frame and never writes the frame it is handed
    // (it clears only frames beyond 720 x 480 in place, and those are refused), so it is handed the
    // converted frame that the other calls read too.
    PIXEL_YC* const input = held.converted[own]->pixels.get();
    st.output = call_output{&clip.format, input, sources[own], out, {}};
    st.state.rows_final = convert_final_rows;
    st.state.rows_final_context = &st.output;

    FILTER_PROC_INFO info;
    std::memset(&info, 0, sizeof info);
    info.ycp_edit = input;
    info.ycp_temp = st.scratch.get();
    info.w = format.w;
    info.h = format.h;
    info.max_w = format.w;
    info.max_h = format.h;
    info.frame = n;
    info.frame_n = clip.frame_n;
    info.org_w = format.w;
    info.org_h = format.h;
    info.editp = &st;
    info.yc_size = static_cast<int>(sizeof(PIXEL_YC));
    info.line_size = format.w * static_cast<int>(sizeof(PIXEL_YC));
    filter_state* previous = bind_filter_state(&st.state);
    st.filter.func_proc(&st.filter, &info);
    bind_filter_state(previous);

    // What the filter did not report final is converted now: the rest of a frame reported in part,
    // any other frame whole.
    const block_band left = block_rows_left(st.output.progress, info.ycp_edit, frame_block_rows(format));
    if (left.from < left.to)
        frame_planes_rows_from_host(format, info.ycp_edit, input, format.w, st.output.in, st.output.out, left.from,
                                    left.to);
    return std::string();
}

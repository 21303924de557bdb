// The VapourSynth plug-in: namespace quillfen, one function Reduce. It drives the filter through
// its filter table the way the editor does, one state record per call in flight, with the two
// filtering-cache services answered from the clip's frames that each output frame requests.
#include <VapourSynth4.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "frames/frame_conversion.h"
#include "aviutl/filter_table.h"
#include "host/host_records.h"
#include "frame_server/converted_frames.h"
#include "vapoursynth/state_pool.h"
#include "state/filter_state.h"

namespace {

// Reduce's parameters after the clip, in the filter's own order of settings: the eight track bars
// (0 to 10), then the four check boxes (0 or 1). Ranges and defaults come from the filter table.
struct reduce_parameter {
    const char* name;
    bool is_switch;
    int index;  // into the track bars or the check boxes
};

constexpr reduce_parameter reduce_parameters[] = {
    {"a", false, 0},
    {"b", false, 1},
    {"c", false, 2},
    {"j", false, 3},
    {"vertical_a", false, 4},
    {"vertical_b", false, 5},
    {"horizontal", false, 6},
    {"scene_change_count", false, 7},
    {"vertical_pass", true, 0},
    {"horizontal_pass", true, 1},
    {"scene_change", true, 2},
    {"check", true, 3},
};
static_assert(std::size(reduce_parameters) == track_count + check_count);

// Frames the driver fetches around its own: n-2 to n+2.
constexpr int window_reach = 2;

struct reduce_instance {
    VSNode* node = nullptr;
    VSVideoInfo vi{};
    sample_format format;
    int track[track_count] = {};
    int check[check_count] = {};
    converted_frames cache;
    state_pool states;
};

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

// ---- frames -------------------------------------------------------------------------------------

// The frames output frame n reads, ascending and each once: n-2 to n+2 kept inside the clip. The
// driver replaces a neighbour outside the clip by one inside it; in clips of fewer than four frames
// some neighbours stay outside, and the services answer those with the nearest frame.
int fetched_frames(int n, int frame_n, int (&out)[5])
{
    int count = 0;
    for (int k = n - window_reach; k <= n + window_reach; ++k) {
        const int index = std::clamp(k, 0, frame_n - 1);
        if (count == 0 || out[count - 1] != index) out[count++] = index;
    }
    return count;
}

frame_planes read_planes(const VSFrame* f, const VSAPI* vsapi)
{
    frame_planes p;
    const int planes = vsapi->getVideoFrameFormat(f)->numPlanes;
    for (int i = 0; i < planes; ++i) {
        p.plane[i].data = const_cast<uint8_t*>(vsapi->getReadPtr(f, i));
        p.plane[i].stride = vsapi->getStride(f, i);
    }
    return p;
}

frame_planes write_planes(VSFrame* f, const VSAPI* vsapi)
{
    frame_planes p;
    const int planes = vsapi->getVideoFrameFormat(f)->numPlanes;
    for (int i = 0; i < planes; ++i) {
        p.plane[i].data = vsapi->getWritePtr(f, i);
        p.plane[i].stride = vsapi->getStride(f, i);
    }
    return p;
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
    reduce_instance& d;
    const VSAPI* vsapi;
    const VSFrame* sources[5] = {};
    converted_frame* converted[5] = {};
    pooled_state* state = nullptr;

    ~call_holdings()
    {
        if (state != nullptr) give_back_state(d.states, state);
        for (converted_frame* f : converted) {
            if (f != nullptr) release_converted(d.cache, f);
        }
        for (const VSFrame* f : sources) vsapi->freeFrame(f);  // null is allowed
    }
};

const VSFrame* filter_frame(reduce_instance& d, int n, VSFrameContext* ctx, VSCore* core, const VSAPI* vsapi)
{
    call_holdings held{d, vsapi};
    int indices[5];
    const int count = fetched_frames(n, d.vi.numFrames, indices);
    int own = 0;  // the position of frame n among them
    for (int i = 0; i < count; ++i) {
        held.sources[i] = vsapi->getFrameFilter(indices[i], d.node, ctx);
        if (indices[i] == n) own = i;
    }
    // The newest first: no call for an earlier frame needs it, so it is rarely another call's to
    // convert, and by the time it is done the older ones usually are too.
    for (int i = count - 1; i >= 0; --i)
        held.converted[i] = acquire_converted(d.cache, indices[i], read_planes(held.sources[i], vsapi));

    std::string error;
    held.state = take_state(d.states, error);
    if (held.state == nullptr) {
        vsapi->setFilterError(("Reduce: cannot start the filter: " + error).c_str(), ctx);
        return nullptr;
    }
    pooled_state& st = *held.state;
    st.w = d.vi.width;
    st.h = d.vi.height;
    st.frame_n = d.vi.numFrames;
    st.frame_count = count;
    for (int i = 0; i < count; ++i)
        st.frames[i] = call_frame{indices[i], held.converted[i]->pixels.get(), held.converted[i]->lumas.get()};
    st.filter.exfunc = host_services();

    // The filter builds its picture in the scratch frame and never writes the frame it is handed
    // (it clears only frames beyond 720 x 480 in place, and those are refused), so it is handed the
    // converted frame that the other calls read too.
    PIXEL_YC* const input = held.converted[own]->pixels.get();
    // Frame n's properties go on the output.
    VSFrame* out = vsapi->newVideoFrame(&d.vi.format, d.vi.width, d.vi.height, held.sources[own], core);
    if (out == nullptr) {
        vsapi->setFilterError("Reduce: cannot allocate the output frame", ctx);
        return nullptr;
    }
    st.output = call_output{&d.format, input, read_planes(held.sources[own], vsapi), write_planes(out, vsapi), {}};
    st.state.rows_final = convert_final_rows;
    st.state.rows_final_context = &st.output;

    FILTER_PROC_INFO info;
    std::memset(&info, 0, sizeof info);
    info.ycp_edit = input;
    info.ycp_temp = st.scratch.get();
    info.w = d.vi.width;
    info.h = d.vi.height;
    info.max_w = d.vi.width;
    info.max_h = d.vi.height;
    info.frame = n;
    info.frame_n = d.vi.numFrames;
    info.org_w = d.vi.width;
    info.org_h = d.vi.height;
    info.editp = &st;
    info.yc_size = static_cast<int>(sizeof(PIXEL_YC));
    info.line_size = d.vi.width * static_cast<int>(sizeof(PIXEL_YC));
    filter_state* previous = bind_filter_state(&st.state);
    st.filter.func_proc(&st.filter, &info);
    bind_filter_state(previous);

    // What the filter did not report final is converted now: the rest of a frame reported in part,
    // any other frame whole.
    const block_band left = block_rows_left(st.output.progress, info.ycp_edit, frame_block_rows(d.format));
    if (left.from < left.to)
        frame_planes_rows_from_host(d.format, info.ycp_edit, input, d.vi.width, st.output.in, st.output.out, left.from,
                                    left.to);
    return out;
}

const VSFrame* VS_CC reduce_get_frame(int n, int activation_reason, void* instance_data, void**, VSFrameContext* ctx,
                                      VSCore* core, const VSAPI* vsapi)
{
    reduce_instance& d = *static_cast<reduce_instance*>(instance_data);
    if (activation_reason == arInitial) {
        int indices[5];
        const int count = fetched_frames(n, d.vi.numFrames, indices);
        for (int i = 0; i < count; ++i) vsapi->requestFrameFilter(indices[i], d.node, ctx);
        return nullptr;
    }
    if (activation_reason != arAllFramesReady) return nullptr;
    try {
        return filter_frame(d, n, ctx, core, vsapi);
    } catch (const std::bad_alloc&) {
        vsapi->setFilterError("Reduce: out of memory for the filter's frames", ctx);
        return nullptr;
    }
}

void VS_CC reduce_free(void* instance_data, VSCore*, const VSAPI* vsapi)
{
    reduce_instance* d = static_cast<reduce_instance*>(instance_data);
    close_state_pool(d->states);
    vsapi->freeNode(d->node);
    delete d;
}

// ---- creation -------------------------------------------------------------------------------------

// The frame-size message in a script's words: its crop example is the command line's
// "ffmpeg -vf crop=W:H:X:Y", which becomes the same crop as a VapourSynth call.
std::string size_problem(int w, int h)
{
    std::string message = frame_size_problem(w, h);
    const std::string example = "ffmpeg -vf crop=";
    const size_t at = message.find(example);
    int cw = 0;
    int ch = 0;
    int x = 0;
    int y = 0;
    int used = 0;
    if (at == std::string::npos ||
        std::sscanf(message.c_str() + at + example.size(), "%d:%d:%d:%d%n", &cw, &ch, &x, &y, &used) != 4)
        return message;
    const std::string call = "core.std.CropAbs(clip, width=" + std::to_string(cw) + ", height=" + std::to_string(ch) +
                             ", left=" + std::to_string(x) + ", top=" + std::to_string(y) + ")";
    return message.replace(at, example.size() + static_cast<size_t>(used), call);
}

// The clip's sample layout, or an empty string with why the filter cannot take it.
std::string clip_problem(const VSVideoInfo& vi, const VSAPI* vsapi, sample_format& format)
{
    if (vi.format.colorFamily == cfUndefined || vi.width == 0 || vi.height == 0)
        return "the clip's format and frame size must not change from frame to frame";
    if (vi.format.sampleType == stFloat)
        return "float samples are not supported; convert the clip to integer samples of 8 to 16 bits first";
    char name[32] = "";
    vsapi->getVideoFormatName(&vi.format, name);
    const std::string unsupported = std::string(name) +
                                    " is not supported: the filter takes YUV 4:2:0, 4:2:2, 4:4:4 or 4:1:1, or GRAY, "
                                    "with integer samples of 8 to 16 bits";
    if (vi.format.bitsPerSample < 8 || vi.format.bitsPerSample > 16) return unsupported;
    const int sw = vi.format.subSamplingW;
    const int sh = vi.format.subSamplingH;
    if (vi.format.colorFamily == cfGray) {
        format.chroma = chroma_layout::mono;
    } else if (vi.format.colorFamily != cfYUV) {
        return unsupported;
    } else if (sw == 1 && sh == 1) {
        format.chroma = chroma_layout::c420;
    } else if (sw == 1 && sh == 0) {
        format.chroma = chroma_layout::c422;
    } else if (sw == 0 && sh == 0) {
        format.chroma = chroma_layout::c444;
    } else if (sw == 2 && sh == 0) {
        format.chroma = chroma_layout::c411;
    } else {
        return unsupported;
    }
    format.w = vi.width;
    format.h = vi.height;
    format.bits = vi.format.bitsPerSample;
    return size_problem(vi.width, vi.height);
}

void VS_CC reduce_create(const VSMap* in, VSMap* out, void*, VSCore* core, const VSAPI* vsapi)
{
    const FILTER_DLL* table = GetFilterTable();
    int track[track_count];
    int check[check_count];
    for (const reduce_parameter& p : reduce_parameters) {
        const int low = p.is_switch ? 0 : table->track_s[p.index];
        const int high = p.is_switch ? 1 : table->track_e[p.index];
        int err = 0;
        const int64_t given = vsapi->mapGetInt(in, p.name, 0, &err);
        const int64_t value = err != 0 ? (p.is_switch ? table->check_default[p.index] : table->track_default[p.index])
                                       : given;
        if (value < low || value > high) {
            const std::string message = std::string("Reduce: ") + p.name + " must be " + std::to_string(low) +
                                        (p.is_switch ? " or " : " to ") + std::to_string(high) + ", not " +
                                        std::to_string(value);
            vsapi->mapSetError(out, message.c_str());
            return;
        }
        (p.is_switch ? check : track)[p.index] = static_cast<int>(value);
    }

    VSNode* node = vsapi->mapGetNode(in, "clip", 0, nullptr);
    const VSVideoInfo vi = *vsapi->getVideoInfo(node);
    sample_format format;
    const std::string problem = clip_problem(vi, vsapi, format);
    if (!problem.empty()) {
        vsapi->mapSetError(out, ("Reduce: " + problem).c_str());
        vsapi->freeNode(node);
        return;
    }

    reduce_instance* d = new (std::nothrow) reduce_instance;
    if (d == nullptr) {
        vsapi->mapSetError(out, "Reduce: out of memory");
        vsapi->freeNode(node);
        return;
    }
    d->node = node;
    d->vi = vi;
    d->format = format;
    std::copy(track, track + track_count, d->track);
    std::copy(check, check + check_count, d->check);
    VSCoreInfo info;
    vsapi->getCoreInfo(core, &info);
    init_converted_frames(d->cache, format, info.numThreads);
    d->states.table = table;
    d->states.track = d->track;
    d->states.check = d->check;
    d->states.pixels = static_cast<size_t>(vi.width) * vi.height;

    const VSFilterDependency deps[] = {{node, rpGeneral}};
    vsapi->createVideoFilter(out, "Reduce", &d->vi, reduce_get_frame, reduce_free, fmParallel, deps, 1, d, core);
}

std::string reduce_arguments()
{
    std::string args = "clip:vnode;";
    for (const reduce_parameter& p : reduce_parameters) args += std::string(p.name) + ":int:opt;";
    return args;
}

}  // namespace

VS_EXTERNAL_API(void) VapourSynthPluginInit2(VSPlugin* plugin, const VSPLUGINAPI* vspapi)
{
    vspapi->configPlugin("org.quillfen.quillfen", "quillfen", "Quillfen dot-crawl reduction", VS_MAKE_VERSION(1, 0),
                         VAPOURSYNTH_API_VERSION, 0, plugin);
    vspapi->registerFunction("Reduce", reduce_arguments().c_str(), "clip:vnode;", reduce_create, nullptr, plugin);
}

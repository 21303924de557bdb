// The VapourSynth plug-in: namespace quillfen, one function Reduce. Each output frame takes an
// instance of the filter from the pool, fills the core's window with the clip's frames that the
// window names (converted once for every frame that reads them) and filters into the instance's
// picture, converted to the output frame a band at a time as its rows become final.
#include <VapourSynth4.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "core/quillfen_core.h"
#include "frame_server/converted_frames.h"
#include "frame_server/instance_pool.h"
#include "frames/final_rows.h"
#include "frames/frame_conversion.h"

namespace {

struct reduce_instance {
    VSNode* node = nullptr;
    VSVideoInfo vi{};
    sample_format format;
    quillfen_settings settings = default_settings();
    converted_frames cache;
    instance_pool instances;
};

// Where one call puts the filter's result: the output frame's planes, converted a band at a time
// as the filter reports rows final, while they are still in the cache.
struct call_output {
    const sample_format* format = nullptr;
    const PIXEL_YC* input = nullptr;  // the pixels of frame n, as the filter was handed them
    frame_planes in;                  // frame n's samples
    frame_planes out;                 // the output frame's
    final_rows_progress progress;
};

// ---- frames -------------------------------------------------------------------------------------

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
void convert_final_rows(void* context, const PIXEL_YC* frame, int32_t rows)
{
    call_output& o = *static_cast<call_output*>(context);
    const sample_format& f = *o.format;
    const block_band b = take_final_block_rows(o.progress, frame, rows, frame_block_rows(f),
                                               [&f](int blocks) { return frame_rows_read(f, blocks); });
    if (b.from < b.to) frame_planes_rows_from_host(f, frame, o.input, f.w, o.in, o.out, b.from, b.to);
}

// What one call holds, given back on every way out.
struct call_holdings {
    reduce_instance& d;
    const VSAPI* vsapi;
    const VSFrame* sources[window_slots] = {};
    converted_frame* converted[window_slots] = {};
    pooled_instance* filter = nullptr;

    ~call_holdings()
    {
        if (filter != nullptr) give_back_instance(d.instances, filter);
        for (converted_frame* f : converted) {
            if (f != nullptr) release_converted(d.cache, f);
        }
        for (const VSFrame* f : sources) vsapi->freeFrame(f);  // null is allowed
    }
};

const VSFrame* filter_frame(reduce_instance& d, int n, VSFrameContext* ctx, VSCore* core, const VSAPI* vsapi)
{
    call_holdings held{d, vsapi};
    quillfen_window window = window_for(n, d.vi.numFrames);
    int32_t indices[window_slots];
    const int32_t count = window_frames(window, indices);
    int32_t own = 0;  // the position of frame n among them
    for (int32_t i = 0; i < count; ++i) {
        held.sources[i] = vsapi->getFrameFilter(indices[i], d.node, ctx);
        if (indices[i] == n) own = i;
    }
    // The newest first: no call for an earlier frame needs it, so it is rarely another call's to
    // convert, and by the time it is done the older ones usually are too.
    for (int32_t i = count - 1; i >= 0; --i)
        held.converted[i] = acquire_converted(d.cache, indices[i], read_planes(held.sources[i], vsapi));
    for (int32_t slot = 0; slot < window_slots; ++slot) {
        const int32_t i = static_cast<int32_t>(std::find(indices, indices + count, window.source[slot]) - indices);
        window.image[slot] = held.converted[i]->pixels.get();
        window.luma[slot] = held.converted[i]->lumas.get();
    }

    quillfen_status status;
    held.filter = take_instance(d.instances, status);
    if (held.filter == nullptr) {
        vsapi->setFilterError(("Reduce: cannot start the filter: " + status.error).c_str(), ctx);
        return nullptr;
    }
    // Frame n's properties go on the output.
    VSFrame* out = vsapi->newVideoFrame(&d.vi.format, d.vi.width, d.vi.height, held.sources[own], core);
    if (out == nullptr) {
        vsapi->setFilterError("Reduce: cannot allocate the output frame", ctx);
        return nullptr;
    }
    const PIXEL_YC* const input = window.image[window_middle];
    call_output output{&d.format, input, read_planes(held.sources[own], vsapi), write_planes(out, vsapi), {}};
    const quillfen_rows_sink sink{convert_final_rows, &output};
    const quillfen_picture result = pooled_picture(d.instances, *held.filter);
    status = quillfen_filter_frame(*held.filter->instance, d.settings, window, result, &sink);
    if (!status.ok()) {
        vsapi->freeFrame(out);
        vsapi->setFilterError(("Reduce: " + status.error).c_str(), ctx);
        return nullptr;
    }

    // What the filter did not report final is converted now: the rest of a frame reported in part,
    // any other frame whole.
    const block_band left = block_rows_left(output.progress, result.pixels, frame_block_rows(d.format));
    if (left.from < left.to)
        frame_planes_rows_from_host(d.format, result.pixels, input, d.vi.width, output.in, output.out, left.from,
                                    left.to);
    return out;
}

const VSFrame* VS_CC reduce_get_frame(int n, int activation_reason, void* instance_data, void**, VSFrameContext* ctx,
                                      VSCore* core, const VSAPI* vsapi)
{
    reduce_instance& d = *static_cast<reduce_instance*>(instance_data);
    if (activation_reason == arInitial) {
        int32_t indices[window_slots];
        const int32_t count = window_frames(window_for(n, d.vi.numFrames), indices);
        for (int32_t i = 0; i < count; ++i) vsapi->requestFrameFilter(indices[i], d.node, ctx);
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
    close_instance_pool(d->instances);
    vsapi->freeNode(d->node);
    delete d;
}

// ---- creation -------------------------------------------------------------------------------------

// The frame-size message in a script's words, with a crop that VapourSynth takes for the clip's
// subsampling and that keeps the field order.
std::string size_problem(const sample_format& f)
{
    const quillfen_size_check c =
        quillfen_check_frame_size(f.w, f.h, chroma_shift_x(f.chroma), chroma_shift_y(f.chroma));
    return quillfen_frame_size_message(
        c, "core.std.CropAbs(clip, width=" + std::to_string(c.crop.w) + ", height=" + std::to_string(c.crop.h) +
               ", left=" + std::to_string(c.crop.left) + ", top=" + std::to_string(c.crop.top) + ")");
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
    return size_problem(format);
}

void VS_CC reduce_create(const VSMap* in, VSMap* out, void*, VSCore* core, const VSAPI* vsapi)
{
    // Every argument is optional: a setting not given keeps its default. Values out of range are
    // refused, never clamped.
    quillfen_settings settings = default_settings();
    for (const setting_description& p : setting_descriptions) {
        int err = 0;
        const int64_t given = vsapi->mapGetInt(in, p.name, 0, &err);
        if (err != 0) continue;
        if (given < p.minimum || given > p.maximum) {
            const std::string message = std::string("Reduce: ") + p.name + " must be " + std::to_string(p.minimum) +
                                        (p.kind == setting_kind::on_off ? " or " : " to ") + std::to_string(p.maximum) +
                                        ", not " + std::to_string(given);
            vsapi->mapSetError(out, message.c_str());
            return;
        }
        settings.*p.member = static_cast<int32_t>(given);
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
    d->settings = settings;
    VSCoreInfo info;
    vsapi->getCoreInfo(core, &info);
    init_converted_frames(d->cache, format, info.numThreads);
    quillfen_start_options options;
    // The work buffers a frame sweeps through (planes, column blocks) on large pages.
    options.allocate = allocate_frame_block;
    init_instance_pool(d->instances, options, vi.width, vi.height);

    const VSFilterDependency deps[] = {{node, rpGeneral}};
    vsapi->createVideoFilter(out, "Reduce", &d->vi, reduce_get_frame, reduce_free, fmParallel, deps, 1, d, core);
}

std::string reduce_arguments()
{
    std::string args = "clip:vnode;";
    for (const setting_description& p : setting_descriptions) args += std::string(p.name) + ":int:opt;";
    return args;
}

}  // namespace

VS_EXTERNAL_API(void) VapourSynthPluginInit2(VSPlugin* plugin, const VSPLUGINAPI* vspapi)
{
    vspapi->configPlugin("org.quillfen.quillfen", "quillfen", "Quillfen dot-crawl reduction", VS_MAKE_VERSION(1, 0),
                         VAPOURSYNTH_API_VERSION, 0, plugin);
    vspapi->registerFunction("Reduce", reduce_arguments().c_str(), "clip:vnode;", reduce_create, nullptr, plugin);
}

// The VapourSynth plug-in: namespace quillfen, one function Reduce. Each output frame fetches the
// clip's frames that the core's window names and is served from them by frame_server/: an
// instance of the filter from the pool, the frames converted once for every output frame that
// reads them, the result converted to the output frame a band at a time.
#include <VapourSynth4.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "core/quillfen_core.h"
#include "frame_server/served_frames.h"
#include "frames/frame_conversion.h"

namespace {

// One instance exists per created filter. reduce_create fills it, each frame request gets it back
// as instance_data, and reduce_free destroys it. It owns one reference to node.
struct reduce_instance {
    VSNode* node = nullptr;
    VSVideoInfo vi{};
    served_clip clip;
};

// ---- frames -------------------------------------------------------------------------------------

frame_planes read_planes(const VSFrame* f, const VSAPI* vsapi)
{
    // An entry is filled only for a plane the format has: one for GRAY, three for YUV. The rest
    // keep their defaults.
    frame_planes p;
    const int planes = vsapi->getVideoFrameFormat(f)->numPlanes;
    for (int i = 0; i < planes; ++i) {
        // frame_planes has one pointer type for reading and writing, hence the cast. A fetched
        // frame is shared with the rest of the filter graph, so nothing may write through these
        // pointers.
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

// The frames a call fetched, given back on every way out.
struct fetched_frames {
    const VSAPI* vsapi;
    // Slots start as null, so the destructor can walk the whole array even when the window has
    // fewer frames or a fetch was never reached.
    const VSFrame* sources[window_slots] = {};

    ~fetched_frames()
    {
        for (const VSFrame* f : sources) vsapi->freeFrame(f);  // null is allowed
    }
};

const VSFrame* filter_frame(reduce_instance& d, int n, VSFrameContext* ctx, VSCore* core, const VSAPI* vsapi)
{
    // The plane pointers gathered below point into these frames, so held must outlive the
    // serve_frame call.
    fetched_frames held{vsapi};
    int32_t indices[window_slots];
    // This must give the same indices as the arInitial branch of reduce_get_frame, because
    // getFrameFilter may only fetch frames that were requested there. Change both together.
    const int32_t count = window_frames(window_for(n, d.vi.numFrames), indices);
    frame_planes planes[window_slots];
    int32_t own = 0;  // the position of frame n among them
    for (int32_t i = 0; i < count; ++i) {
        held.sources[i] = vsapi->getFrameFilter(indices[i], d.node, ctx);
        planes[i] = read_planes(held.sources[i], vsapi);
        if (indices[i] == n) own = i;
    }
    // Frame n's properties go on the output.
    VSFrame* out = vsapi->newVideoFrame(&d.vi.format, d.vi.width, d.vi.height, held.sources[own], core);
    if (out == nullptr) {
        vsapi->setFilterError("Reduce: cannot allocate the output frame", ctx);
        return nullptr;
    }
    const quillfen_status status = serve_frame(d.clip, n, indices, planes, count, write_planes(out, vsapi));
    if (!status.ok()) {
        // The output frame is not in held, so on failure it has to be given back here.
        vsapi->freeFrame(out);
        vsapi->setFilterError(("Reduce: " + status.error).c_str(), ctx);
        return nullptr;
    }
    return out;
}

const VSFrame* VS_CC reduce_get_frame(int n, int activation_reason, void* instance_data, void**, VSFrameContext* ctx,
                                      VSCore* core, const VSAPI* vsapi)
{
    // The core calls this more than once for an output frame: first with arInitial, where the
    // source frames are only requested and null means "not yet", then with arAllFramesReady, when
    // they can be fetched.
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
    // The served clip is closed while the instance and its node still exist; the node reference
    // goes next and the memory holding both goes last.
    close_served_clip(d->clip);
    vsapi->freeNode(d->node);
    delete d;
}

// ---- creation -------------------------------------------------------------------------------------

// The frame-size message in a script's words, with a crop that VapourSynth takes for the clip's
// subsampling and that keeps the field order.
std::string size_problem(const sample_format& f)
{
    // The chroma shifts go in so that the suggested crop fits the subsampling.
    const quillfen_size_check c =
        quillfen_check_frame_size(f.w, f.h, chroma_shift_x(f.chroma), chroma_shift_y(f.chroma));
    return quillfen_frame_size_message(
        c, "core.std.CropAbs(clip, width=" + std::to_string(c.crop.w) + ", height=" + std::to_string(c.crop.h) +
               ", left=" + std::to_string(c.crop.left) + ", top=" + std::to_string(c.crop.top) + ")");
}

// The clip's sample layout, or an empty string with why the filter cannot take it.
std::string clip_problem(const VSVideoInfo& vi, const VSAPI* vsapi, sample_format& format)
{
    // An empty result means the clip is accepted, and only then is format complete. VapourSynth
    // marks a varying format as cfUndefined and a varying size as zero, so this test comes before
    // anything that reads those values.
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
    // These are base-two logarithms: sw = 2 means one chroma sample for every 4 luma columns. A
    // 720x480 clip with sw = 1 and sh = 1 has 360x240 chroma planes. Pairs not listed below, such
    // as sw = 0 with sh = 1, are refused.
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
        // An error here means the argument was not given.
        if (err != 0) continue;
        // Both bounds are allowed values. The test is made on the 64-bit number, since narrowing
        // first would turn 4294967297 into 1. The clip's node has not been taken yet, so this
        // return has nothing to free.
        if (given < p.minimum || given > p.maximum) {
            const std::string message = std::string("Reduce: ") + p.name + " must be " + std::to_string(p.minimum) +
                                        (p.kind == setting_kind::on_off ? " or " : " to ") + std::to_string(p.maximum) +
                                        ", not " + std::to_string(given);
            vsapi->mapSetError(out, message.c_str());
            return;
        }
        settings.*p.member = static_cast<int32_t>(given);
    }

    // This reference belongs to the function until the instance takes it, so each refusal below
    // frees it.
    VSNode* node = vsapi->mapGetNode(in, "clip", 0, nullptr);
    const VSVideoInfo vi = *vsapi->getVideoInfo(node);
    sample_format format;
    const std::string problem = clip_problem(vi, vsapi, format);
    if (!problem.empty()) {
        vsapi->mapSetError(out, ("Reduce: " + problem).c_str());
        vsapi->freeNode(node);
        return;
    }

    // A failed allocation comes back as null and is reported through the map, so no exception
    // leaves this callback.
    reduce_instance* d = new (std::nothrow) reduce_instance;
    if (d == nullptr) {
        vsapi->mapSetError(out, "Reduce: out of memory");
        vsapi->freeNode(node);
        return;
    }
    d->node = node;
    d->vi = vi;
    VSCoreInfo info;
    vsapi->getCoreInfo(core, &info);
    // The served clip must be ready before createVideoFilter, since frames can be requested once
    // the filter exists.
    start_served_clip(d->clip, format, vi.numFrames, settings, info.numThreads, cpu_best_set());

    // rpGeneral tells the core that output frame n may need source frames other than n.
    const VSFilterDependency deps[] = {{node, rpGeneral}};
    // With fmParallel the core may run reduce_get_frame for several frames at once on the same
    // instance, so they all share d->clip, while node and vi are only read. From here on
    // reduce_free releases d.
    vsapi->createVideoFilter(out, "Reduce", &d->vi, reduce_get_frame, reduce_free, fmParallel, deps, 1, d, core);
}

std::string reduce_arguments()
{
    // The optional arguments come from the same table that reduce_create reads, so a setting added
    // there is both declared and parsed. Two settings a and b would give
    // "clip:vnode;a:int:opt;b:int:opt;".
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

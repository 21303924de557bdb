// The AviSynth+ plug-in, on the C interface: one function Quillfen(clip, ...) with the settings
// named as the VapourSynth plug-in names them. Output frame n fetches the clip's frames that the
// core's window names and is served from them by frame_server/; calls from many threads at once
// each take an instance of the filter of their own.
#include <avisynth_c.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "avisynth/packed_frames.h"
#include "core/quillfen_core.h"
#include "frame_server/served_frames.h"
#include "frames/frame_conversion.h"

namespace {

struct quillfen_instance {
    served_clip clip;
    bool packed = false;  // YUY2: the frames are unpacked to planar 4:2:2 for the filter and back
    // The messages of errors its calls reported, kept for as long as the filter lives: the server
    // reads a call's message after the call, and its own string store is not for many threads.
    std::mutex errors_lock;
    std::list<std::string> errors;
};

// A message the script environment keeps for as long as the script lives (at creation, on the
// script's thread).
const char* kept(AVS_ScriptEnvironment* env, const std::string& message)
{
    return avs_save_string(env, message.c_str(), static_cast<int>(message.size()));
}

// A call's error message, kept with the filter.
const char* call_error(quillfen_instance& d, const std::string& message)
{
    std::lock_guard<std::mutex> g(d.errors_lock);
    auto same = std::find(d.errors.begin(), d.errors.end(), message);
    if (same != d.errors.end()) return same->c_str();
    d.errors.push_back(message);
    return d.errors.back().c_str();
}

frame_planes read_planes(const AVS_VideoFrame* f, bool gray)
{
    static const int planes[3] = {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V};
    frame_planes p;
    for (int i = 0; i < (gray ? 1 : 3); ++i) {
        p.plane[i].data = const_cast<uint8_t*>(avs_get_read_ptr_p(f, planes[i]));
        p.plane[i].stride = avs_get_pitch_p(f, planes[i]);
    }
    return p;
}

frame_planes write_planes(AVS_VideoFrame* f, bool gray)
{
    static const int planes[3] = {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V};
    frame_planes p;
    for (int i = 0; i < (gray ? 1 : 3); ++i) {
        p.plane[i].data = avs_get_write_ptr_p(f, planes[i]);
        p.plane[i].stride = avs_get_pitch_p(f, planes[i]);
    }
    return p;
}

// What one call holds, given back on every way out.
struct call_frames {
    AVS_VideoFrame* sources[window_slots] = {};
    AVS_VideoFrame* out = nullptr;
    packed_planes unpacked[window_slots];  // YUY2 only: the sources as planes
    packed_planes result;                  // YUY2 only: the output as planes, packed at the end

    ~call_frames()
    {
        for (AVS_VideoFrame* f : sources) {
            if (f != nullptr) avs_release_video_frame(f);
        }
        if (out != nullptr) avs_release_video_frame(out);
    }
};

AVS_VideoFrame* serve(AVS_FilterInfo* fi, quillfen_instance& d, int n)
{
    call_frames held;
    const sample_format& format = d.clip.format;
    const bool gray = format.chroma == chroma_layout::mono;
    int32_t indices[window_slots];
    const int32_t count = window_frames(window_for(n, d.clip.frame_count), indices);
    frame_planes planes[window_slots];
    int32_t own = 0;  // the position of frame n among them
    for (int32_t i = 0; i < count; ++i) {
        held.sources[i] = avs_get_frame(fi->child, indices[i]);
        if (held.sources[i] == nullptr) {
            const char* why = avs_clip_get_error(fi->child);
            fi->error = call_error(d, "Quillfen: frame " + std::to_string(indices[i]) +
                                          " of its clip could not be read" +
                                          (why != nullptr ? std::string(": ") + why : std::string()));
            return nullptr;
        }
        if (d.packed) {
            unpack_yuy2(avs_get_read_ptr_p(held.sources[i], AVS_DEFAULT_PLANE),
                        avs_get_pitch_p(held.sources[i], AVS_DEFAULT_PLANE), format, held.unpacked[i]);
            planes[i] = held.unpacked[i].planes;
        } else {
            planes[i] = read_planes(held.sources[i], gray);
        }
        if (indices[i] == n) own = i;
    }
    // Frame n's properties go on the output.
    held.out = avs_new_video_frame_p(fi->env, &fi->vi, held.sources[own]);
    if (held.out == nullptr) {
        fi->error = "Quillfen: cannot allocate the output frame";
        return nullptr;
    }
    frame_planes out;
    if (d.packed) {
        make_packed_planes(format, held.result);
        out = held.result.planes;
    } else {
        out = write_planes(held.out, gray);
    }
    const quillfen_status status = serve_frame(d.clip, n, indices, planes, count, out);
    if (!status.ok()) {
        fi->error = call_error(d, "Quillfen: " + status.error);
        return nullptr;
    }
    if (d.packed)
        pack_yuy2(held.result, format, avs_get_write_ptr_p(held.out, AVS_DEFAULT_PLANE),
                  avs_get_pitch_p(held.out, AVS_DEFAULT_PLANE));
    AVS_VideoFrame* result = held.out;
    held.out = nullptr;
    return result;
}

AVS_VideoFrame* AVSC_CC quillfen_get_frame(AVS_FilterInfo* fi, int n)
{
    try {
        return serve(fi, *static_cast<quillfen_instance*>(fi->user_data), n);
    } catch (const std::bad_alloc&) {
        fi->error = "Quillfen: out of memory for the filter's frames";
        return nullptr;
    }
}

// Calls from many threads at once are safe: each takes an instance of its own from the pool
// and the converted frames are shared under a lock, so one instance serves every thread of
// Prefetch and converts each source frame once for all of them.
int AVSC_CC quillfen_cache_hints(AVS_FilterInfo*, int cachehints, int)
{
    return cachehints == AVS_CACHE_GET_MTMODE ? AVS_MT_NICE_FILTER : 0;
}

void AVSC_CC quillfen_free(AVS_FilterInfo* fi)
{
    quillfen_instance* d = static_cast<quillfen_instance*>(fi->user_data);
    if (d == nullptr) return;
    close_served_clip(d->clip);
    delete d;
    fi->user_data = nullptr;
}

// ---- creation -------------------------------------------------------------------------------------

// The frame-size message in a script's words, with a crop that AviSynth+ takes for the clip's
// subsampling and that keeps the field order.
std::string size_problem(const sample_format& f)
{
    const quillfen_size_check c =
        quillfen_check_frame_size(f.w, f.h, chroma_shift_x(f.chroma), chroma_shift_y(f.chroma));
    return quillfen_frame_size_message(c, "Crop(" + std::to_string(c.crop.left) + ", " + std::to_string(c.crop.top) +
                                              ", " + std::to_string(c.crop.w) + ", " + std::to_string(c.crop.h) + ")");
}

const char* const supported =
    "the filter takes planar YUV 4:2:0, 4:2:2, 4:4:4 or Y (gray) with integer samples of 8 to 16 bits, YV411 or "
    "YUY2";

// A planar colour space without its depth and plane order.
int layout_of(int type)
{
    return type & static_cast<int>(AVS_CS_PLANAR_MASK) & ~static_cast<int>(AVS_CS_SAMPLE_BITS_MASK);
}

// The clip's sample layout, or why the filter cannot take it.
std::string clip_problem(const AVS_VideoInfo& vi, sample_format& format, bool& packed)
{
    if (!avs_has_video(&vi)) return "the clip has no video";
    if (avs_is_field_based(&vi))
        return "the clip is field-based (after SeparateFields): filter the woven frames, Weave() first";
    const int type = vi.pixel_type;
    if ((type & AVS_CS_BGR) != 0) return std::string("RGB is not supported: ") + supported;
    packed = avs_is_yuy2(&vi) != 0;
    const int bits_field = type & AVS_CS_SAMPLE_BITS_MASK;
    if (packed) {
        format.chroma = chroma_layout::c422;
        format.bits = 8;
    } else {
        if ((type & AVS_CS_PLANAR) == 0 || (type & (AVS_CS_YUV | AVS_CS_YUVA)) == 0)
            return std::string("this colour space is not supported: ") + supported;
        if (bits_field == AVS_CS_SAMPLE_BITS_32)
            return "float samples are not supported; convert the clip to integer samples of 8 to 16 bits first "
                   "(ConvertBits(16))";
        if ((type & AVS_CS_YUVA) != 0)
            return std::string("clips with an alpha plane are not supported (RemoveAlphaPlane() first): ") + supported;
        static const struct {
            int field;
            int bits;
        } depths[] = {{AVS_CS_SAMPLE_BITS_8, 8},
                      {AVS_CS_SAMPLE_BITS_10, 10},
                      {AVS_CS_SAMPLE_BITS_12, 12},
                      {AVS_CS_SAMPLE_BITS_14, 14},
                      {AVS_CS_SAMPLE_BITS_16, 16}};
        format.bits = 0;
        for (const auto& d : depths) {
            if (d.field == bits_field) format.bits = d.bits;
        }
        // The layouts by their 8-bit members; the deeper ones differ in the depth bits alone.
        static const struct {
            int type;
            chroma_layout chroma;
        } layouts[] = {{AVS_CS_YV12, chroma_layout::c420},
                       {AVS_CS_YV16, chroma_layout::c422},
                       {AVS_CS_YV24, chroma_layout::c444},
                       {AVS_CS_YV411, chroma_layout::c411},
                       {AVS_CS_Y8, chroma_layout::mono}};
        bool known = false;
        for (const auto& l : layouts) {
            if (layout_of(type) == layout_of(l.type)) {
                format.chroma = l.chroma;
                known = true;
            }
        }
        if (!known) return std::string("this chroma subsampling is not supported: ") + supported;
        if (format.bits == 0) return std::string("this sample depth is not supported: ") + supported;
    }
    format.w = vi.width;
    format.h = vi.height;
    return size_problem(format);
}

AVS_Value refuse(AVS_ScriptEnvironment* env, AVS_Clip* clip, const std::string& why)
{
    if (clip != nullptr) avs_release_clip(clip);
    return avs_new_value_error(kept(env, "Quillfen: " + why));
}

AVS_Value AVSC_CC quillfen_create(AVS_ScriptEnvironment* env, AVS_Value args, void*)
{
    // Every argument is optional: a setting not given keeps its default. Values out of range are
    // refused, never clamped.
    quillfen_settings settings = default_settings();
    int at = 1;  // the settings follow the clip, in their table's order
    for (const setting_description& s : setting_descriptions) {
        const AVS_Value v = avs_array_elt(args, at++);
        if (!avs_defined(v)) continue;
        settings.*s.member = s.kind == setting_kind::on_off ? (avs_as_bool(v) ? 1 : 0) : avs_as_int(v);
    }
    const std::string problem_setting = settings_problem(settings);
    if (!problem_setting.empty()) return refuse(env, nullptr, problem_setting);

    AVS_FilterInfo* fi = nullptr;
    AVS_Clip* clip = avs_new_c_filter(env, &fi, avs_array_elt(args, 0), 1);
    sample_format format;
    bool packed = false;
    const std::string problem = clip_problem(fi->vi, format, packed);
    if (!problem.empty()) return refuse(env, clip, problem);

    quillfen_instance* d = new (std::nothrow) quillfen_instance;
    if (d == nullptr) return refuse(env, clip, "out of memory");
    d->packed = packed;
    const int threads = static_cast<int>(std::thread::hardware_concurrency());
    start_served_clip(d->clip, format, fi->vi.num_frames, settings, threads, cpu_best_set());
    fi->user_data = d;
    fi->get_frame = quillfen_get_frame;
    fi->set_cache_hints = quillfen_cache_hints;
    fi->free_filter = quillfen_free;
    // Audio and parity are the clip's: their callbacks stay empty, which hands them to the child.
    AVS_Value result;
    avs_set_to_clip(&result, clip);
    avs_release_clip(clip);
    return result;
}

// "c[a]i[b]i...[check]b": the clip, then each setting by name, optional.
const std::string& quillfen_arguments()
{
    static const std::string args = [] {
        std::string a = "c";
        for (const setting_description& s : setting_descriptions)
            a += std::string("[") + s.name + "]" + (s.kind == setting_kind::on_off ? "b" : "i");
        return a;
    }();
    return args;
}

}  // namespace

AVSC_EXPORT const char* AVSC_CC avisynth_c_plugin_init(AVS_ScriptEnvironment* env)
{
    avs_add_function(env, "Quillfen", quillfen_arguments().c_str(), quillfen_create, nullptr);
    return "Quillfen dot-crawl reduction";
}

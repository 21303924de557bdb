// A small AviSynth+ source for the tests and the benchmark (C interface): the frames of an 8-bit
// 4:2:0 Y4M file with plain FRAME lines, such as the command's demo clip, copied from the file
// mapped into memory as they are asked for (from any thread), each with its number as the frame
// property QuillfenTestFrame. QuillfenTestY4M(path). And QuillfenTestAudio(clip, path), which
// writes all of the clip's audio samples to a file when the script is loaded and returns the clip;
// QuillfenTestProps(clip), which fails the script unless each frame carries its own number;
// QuillfenTestBroken(clip, n), the clip with frame n unreadable.
#include <avisynth_c.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// source_create fills this on its stack and, once every check has passed, copies it to the heap
// for fi->user_data; source_free unmaps the file and deletes the copy. Nothing changes it in
// between, so frame requests from several threads can share it without a lock.
struct y4m_source {
    const uint8_t* file = nullptr;  // the whole file, mapped
    size_t file_bytes = 0;
    size_t first_frame = 0;  // where the first FRAME line starts
    size_t frame_bytes = 0;
};

constexpr size_t frame_line = 6;  // "FRAME\n"

AVS_VideoFrame* AVSC_CC source_get_frame(AVS_FilterInfo* fi, int n)
{
    const y4m_source& d = *static_cast<const y4m_source*>(fi->user_data);
    // source_create refuses a file without frames, so the upper bound is at least 0 here;
    // std::clamp needs its bounds in order.
    n = std::clamp(n, 0, fi->vi.num_frames - 1);
    // Frames lie a fixed distance apart, so no index is needed. For a 4x2 clip frame_bytes is 12
    // and the distance 18: the pixels of frame 2 start at first_frame + 36 + 6.
    const uint8_t* src = d.file + d.first_frame + static_cast<size_t>(n) * (frame_line + d.frame_bytes) + frame_line;
    AVS_VideoFrame* f = avs_new_video_frame_a(fi->env, &fi->vi, AVS_FRAME_ALIGN);
    static const int planes[3] = {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V};
    // The file stores the planes in this order without padding, so src runs on from one plane into
    // the next, while the rows written are a pitch apart, which may be more than w.
    for (int p : planes) {
        const int w = avs_get_row_size_p(f, p);
        const int h = avs_get_height_p(f, p);
        uint8_t* dst = avs_get_write_ptr_p(f, p);
        for (int r = 0; r < h; ++r, src += w) std::memcpy(dst + r * avs_get_pitch_p(f, p), src, static_cast<size_t>(w));
    }
    // n is the clamped number here, so a request past the end carries the last frame's number.
    avs_prop_set_int(fi->env, avs_get_frame_props_rw(fi->env, f), "QuillfenTestFrame", n, AVS_PROPAPPENDMODE_REPLACE);
    return f;
}

void AVSC_CC source_free(AVS_FilterInfo* fi)
{
    y4m_source* d = static_cast<y4m_source*>(fi->user_data);
    munmap(const_cast<uint8_t*>(d->file), d->file_bytes);
    delete d;
}

// No child: every method is the source's own. Frames, no fields; no audio.
int AVSC_CC source_parity(AVS_FilterInfo*, int) { return 0; }

int AVSC_CC source_audio(AVS_FilterInfo*, void*, int64_t, int64_t) { return 0; }

int AVSC_CC source_cache_hints(AVS_FilterInfo*, int cachehints, int)
{
    // source_get_frame only reads the shared record and writes to a new frame, so one instance can
    // serve several threads at once. Other hints get 0.
    return cachehints == AVS_CACHE_GET_MTMODE ? AVS_MT_NICE_FILTER : 0;
}

// The error value keeps only a pointer, so the text is first copied into the environment's
// storage; the string itself is gone by the time the host reads the message.
AVS_Value fail(AVS_ScriptEnvironment* env, const std::string& why)
{
    return avs_new_value_error(avs_save_string(env, why.c_str(), static_cast<int>(why.size())));
}

AVS_Value AVSC_CC source_create(AVS_ScriptEnvironment* env, AVS_Value args, void*)
{
    const std::string path = avs_as_string(avs_array_elt(args, 0));
    const std::string prefix = "QuillfenTestY4M: " + path + ": ";
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return fail(env, prefix + "cannot open it");
    const off_t size = lseek(fd, 0, SEEK_END);
    // mmap refuses a length of zero and lseek gives -1 where it cannot seek; both cases end in the
    // same error as a failed mapping.
    void* map = size > 0 ? mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    // A mapping outlives the descriptor it was made from.
    close(fd);
    if (map == MAP_FAILED) return fail(env, prefix + "cannot map it");
    y4m_source d;
    d.file = static_cast<const uint8_t*>(map);
    d.file_bytes = static_cast<size_t>(size);
    // Until the filter owns the mapping, an early return has to go through refuse, or the file
    // stays mapped.
    auto refuse = [&](const std::string& why) {
        munmap(map, d.file_bytes);
        return fail(env, prefix + why);
    };
    const char* header = reinterpret_cast<const char*>(d.file);
    // The mapped bytes have no terminating zero, so the search is bounded by the file's length;
    // the header line must also end within the first 4096 bytes.
    const char* end = static_cast<const char*>(std::memchr(header, '\n', std::min<size_t>(d.file_bytes, 4096)));
    if (end == nullptr || std::strncmp(header, "YUV4MPEG2 ", std::min<size_t>(d.file_bytes, 10)) != 0)
        return refuse("no Y4M header");
    const std::string line(header, static_cast<size_t>(end - header));
    AVS_VideoInfo vi{};
    // At the last token find gives npos, which min turns into the line's length, and at then steps
    // past the end. Two spaces in a row give an empty token, whose token[0] is a zero character
    // and matches nothing.
    for (size_t at = 0; at < line.size();) {
        const size_t next = std::min(line.find(' ', at), line.size());
        const std::string token = line.substr(at, next - at);
        if (token[0] == 'W') vi.width = std::atoi(token.c_str() + 1);
        if (token[0] == 'H') vi.height = std::atoi(token.c_str() + 1);
        // A header with no C tag passes too; C422 is refused.
        if (token[0] == 'C' && token.rfind("C420", 0) != 0) return refuse("only 4:2:0 is read here");
        at = next + 1;
    }
    // A missing W or H leaves the zero from vi{}, and atoi gives 0 for text without a number, so
    // both end here.
    if (vi.width <= 0 || vi.height <= 0 || vi.width % 2 != 0 || vi.height % 2 != 0)
        return refuse("no even frame size in the header");
    vi.pixel_type = AVS_CS_YV12;
    // The rate is fixed; the header's F tag is not read.
    vi.fps_numerator = 30000;
    vi.fps_denominator = 1001;
    d.frame_bytes = static_cast<size_t>(vi.width) * vi.height * 3 / 2;
    d.first_frame = static_cast<size_t>(end - header) + 1;
    // The division rounds down, so an incomplete last frame is left out: at 18 bytes a frame, 40
    // bytes after the header give 2 frames.
    vi.num_frames = static_cast<int>((d.file_bytes - d.first_frame) / (frame_line + d.frame_bytes));
    if (vi.num_frames < 1) return refuse("no frames");

    AVS_FilterInfo* fi = nullptr;
    AVS_Clip* clip = avs_new_c_filter(env, &fi, avs_void, 0);
    fi->vi = vi;
    // From here the filter owns the mapping, and source_free gives it back.
    fi->user_data = new y4m_source(d);
    fi->get_frame = source_get_frame;
    fi->free_filter = source_free;
    fi->set_cache_hints = source_cache_hints;
    fi->get_parity = source_parity;
    fi->get_audio = source_audio;
    AVS_Value result;
    avs_set_to_clip(&result, clip);
    // The value holds its own reference to the clip, so the one from avs_new_c_filter is released.
    avs_release_clip(clip);
    return result;
}

AVS_Value AVSC_CC audio_create(AVS_ScriptEnvironment* env, AVS_Value args, void*)
{
    const AVS_Value clip_value = avs_array_elt(args, 0);
    const std::string path = avs_as_string(avs_array_elt(args, 1));
    AVS_Clip* clip = avs_take_clip(clip_value, env);
    const AVS_VideoInfo& vi = *avs_get_video_info(clip);
    std::vector<uint8_t> samples(static_cast<size_t>(avs_bytes_from_audio_samples(&vi, vi.num_audio_samples)));
    // A clip without audio is not asked for samples; its output file is still created, empty.
    if (!samples.empty()) avs_get_audio(clip, samples.data(), 0, vi.num_audio_samples);
    const char* error = avs_clip_get_error(clip);
    avs_release_clip(clip);
    if (error != nullptr) return fail(env, std::string("QuillfenTestAudio: ") + error);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return fail(env, "QuillfenTestAudio: cannot write " + path);
    std::fwrite(samples.data(), 1, samples.size(), out);
    std::fclose(out);
    AVS_Value result;
    avs_copy_value(&result, clip_value);
    return result;
}

// Every frame of the clip must carry its own number in QuillfenTestFrame, as the source gave it.
AVS_Value AVSC_CC props_create(AVS_ScriptEnvironment* env, AVS_Value args, void*)
{
    const AVS_Value clip_value = avs_array_elt(args, 0);
    AVS_Clip* clip = avs_take_clip(clip_value, env);
    const int frames = avs_get_video_info(clip)->num_frames;
    std::string problem;
    // The first problem ends the loop, so the message names the lowest frame that is wrong.
    for (int n = 0; n < frames && problem.empty(); ++n) {
        AVS_VideoFrame* f = avs_get_frame(clip, n);
        if (f == nullptr) {
            problem = "frame " + std::to_string(n) + " could not be read";
            break;
        }
        int error = 0;
        const int64_t number = avs_prop_get_int(env, avs_get_frame_props_ro(env, f), "QuillfenTestFrame", 0, &error);
        if (error != 0 || number != n)
            problem =
                "frame " + std::to_string(n) + " came out with " +
                (error != 0 ? std::string("no QuillfenTestFrame") : "QuillfenTestFrame " + std::to_string(number));
        avs_release_video_frame(f);
    }
    avs_release_clip(clip);
    if (!problem.empty()) return fail(env, "QuillfenTestProps: " + problem);
    AVS_Value result;
    avs_copy_value(&result, clip_value);
    return result;
}

// The clip, except that frame user_data cannot be read.
AVS_VideoFrame* AVSC_CC broken_get_frame(AVS_FilterInfo* fi, int n)
{
    if (n == static_cast<int>(reinterpret_cast<intptr_t>(fi->user_data))) {
        // The message is a literal, so the pointer stays valid after the call returns.
        fi->error = "QuillfenTestBroken: this frame cannot be read";
        return nullptr;
    }
    return avs_get_frame(fi->child, n);
}

AVS_Value AVSC_CC broken_create(AVS_ScriptEnvironment* env, AVS_Value args, void*)
{
    AVS_FilterInfo* fi = nullptr;
    AVS_Clip* clip = avs_new_c_filter(env, &fi, avs_array_elt(args, 0), 1);
    // The pointer holds the frame number itself, not an address, so nothing is allocated and no
    // free_filter is needed.
    fi->user_data = reinterpret_cast<void*>(static_cast<intptr_t>(avs_as_int(avs_array_elt(args, 1))));
    fi->get_frame = broken_get_frame;
    AVS_Value result;
    avs_set_to_clip(&result, clip);
    avs_release_clip(clip);
    return result;
}

}  // namespace

AVSC_EXPORT const char* AVSC_CC avisynth_c_plugin_init(AVS_ScriptEnvironment* env)
{
    // The third argument gives the parameter types: s a string, c a clip, i an integer. None is
    // optional, so the create functions read their arguments without checking that they were
    // given.
    avs_add_function(env, "QuillfenTestY4M", "s", source_create, nullptr);
    avs_add_function(env, "QuillfenTestAudio", "cs", audio_create, nullptr);
    avs_add_function(env, "QuillfenTestProps", "c", props_create, nullptr);
    avs_add_function(env, "QuillfenTestBroken", "ci", broken_create, nullptr);
    return "Y4M source of Quillfen's tests";
}

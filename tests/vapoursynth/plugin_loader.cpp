// Loads the 64-bit Windows plug-in as VapourSynth would, calls its entry point with a stand-in for
// the plug-in API that records every call, and prints, one a line: the module's exported names, the
// DLLs it imports from, and the recorded calls. The native tests run this under wine and check the
// lines. Exit status 1 when the module cannot be loaded or has no entry point.
//
// plugin_loader PLUGIN.dll IN.y4m OUT.y4m [name=value ...] also filters: a stand-in core (one
// thread, frames asked for in order) reads the Y4M clip as a source, creates Reduce on it with the
// given integer arguments and writes its frames after the input's own header and FRAME lines, as
// the command does, so the native tests compare the two files byte for byte. Exit status 1 with
// the plug-in's message when it refuses the clip or a frame.
#include <windows.h>

#include <VapourSynth4.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// The API's records, defined here (VapourSynth4.h declares them only). A frame: its planes back to back, each row a whole number of 32-byte steps apart.
struct VSFrame {
    VSVideoFormat format{};
    int width[3] = {};
    int height[3] = {};
    ptrdiff_t stride[3] = {};
    // Each plane owns a separate vector, so one plane can be replaced whole without computing
    // offsets.
    std::vector<uint8_t> planes[3];
    bool source = false;  // the source's frames live as long as the clip; the filter's are freed
};

// A clip: the source's frames, or a filter over it.
struct VSNode {
    // The filter's node starts with a copy of the VSVideoInfo it was created with; the source's is
    // filled in by read_y4m.
    VSVideoInfo vi{};
    // Filled for the source only and deleted at the end of filter_clip; a filter's node leaves it
    // empty and makes its frames through get_frame.
    std::vector<VSFrame*> frames;
    VSFilterGetFrame get_frame = nullptr;
    VSFilterFree free = nullptr;
    void* instance = nullptr;
};

// Serves both as the arguments of Reduce and as its result. Integers are looked up by name, but
// there is room for one clip only, whatever key is asked for, and an empty error means success.
struct VSMap {
    std::map<std::string, int64_t> ints;
    VSNode* clip = nullptr;
    std::string error;
};

// Made anew for each output frame, so a message cannot carry over from an earlier one.
struct VSFrameContext {
    std::string error;
};

#include "tests/support/pe_directories.h"

namespace {

// Fills the version entry of both tables, the one used while the plug-in registers and the one
// used while it filters.
int VS_CC api_version() noexcept { return VAPOURSYNTH_API_VERSION; }

// Returns 1, the API's sign of success, so the plug-in goes on to register its functions.
int VS_CC record_config(const char* identifier, const char* name_space, const char* name, int plugin_version,
                        int api_version, int flags, VSPlugin*) noexcept
{
    std::printf("configPlugin %s|%s|%s|%d|%d|%d\n", identifier, name_space, name, plugin_version, api_version, flags);
    return 1;
}

// Set by record_function during the plug-in's init call and used later by filter_clip; null there
// means that Reduce was never registered.
VSPublicFunction reduce_create = nullptr;
void* reduce_data = nullptr;

int VS_CC record_function(const char* name, const char* args, const char* return_type, VSPublicFunction create,
                          void* data, VSPlugin*) noexcept
{
    std::printf("registerFunction %s|%s|%s|%s\n", name, args, return_type, create != nullptr ? "create" : "null");
    if (std::strcmp(name, "Reduce") == 0) {
        reduce_create = create;
        reduce_data = data;
    }
    return 1;
}

// ---- the stand-in core ------------------------------------------------------------------------

VSFrame* make_frame(const VSVideoFormat& format, int w, int h)
{
    VSFrame* f = new VSFrame;
    f->format = format;
    for (int p = 0; p < format.numPlanes; ++p) {
        // Chroma sizes round up so that an odd last column or row keeps its sample: a width of 5
        // halved gives (5 + 1) >> 1 = 3.
        f->width[p] = p == 0 ? w : (w + (1 << format.subSamplingW) - 1) >> format.subSamplingW;
        f->height[p] = p == 0 ? h : (h + (1 << format.subSamplingH) - 1) >> format.subSamplingH;
        // Rounds the row's bytes up to a multiple of 32: 20 samples of 2 bytes are 40 bytes and
        // get a stride of 64.
        f->stride[p] = (f->width[p] * format.bytesPerSample + 31) / 32 * 32;
        f->planes[p].assign(static_cast<size_t>(f->stride[p]) * f->height[p], 0);
    }
    return f;
}

// Exits instead of throwing because it is also called from noexcept callbacks that the plug-in
// invokes, which an exception could not leave.
[[noreturn]] void stop(const std::string& why)
{
    std::fprintf(stderr, "plugin_loader: %s\n", why.c_str());
    std::exit(1);
}

// Hands the new node back through the output map, while createVideoFilter2 returns it directly.
// The dependencies and the filter mode go unused, as all source frames are in memory and one
// thread asks for output in order.
void VS_CC create_video_filter(VSMap* out, const char*, const VSVideoInfo* vi, VSFilterGetFrame get_frame,
                               VSFilterFree free, int, const VSFilterDependency*, int, void* instance, VSCore*) noexcept
{
    out->clip = new VSNode{*vi, {}, get_frame, free, instance};
}
VSNode* VS_CC create_video_filter2(const char*, const VSVideoInfo* vi, VSFilterGetFrame get_frame, VSFilterFree free,
                                   int, const VSFilterDependency*, int, void* instance, VSCore*) noexcept
{
    return new VSNode{*vi, {}, get_frame, free, instance};
}
// Nodes carry no reference count. The source node is a member of the y4m_clip on filter_clip's
// stack, so deleting it here would be an error; for the same reason add_node_ref returns its
// argument unchanged.
void VS_CC free_node(VSNode*) noexcept {}
VSNode* VS_CC add_node_ref(VSNode* node) noexcept { return node; }
const VSVideoInfo* VS_CC get_video_info(VSNode* node) noexcept { return &node->vi; }
// The frame whose properties would be copied is ignored, since these frames hold no properties.
VSFrame* VS_CC new_video_frame(const VSVideoFormat* format, int w, int h, const VSFrame*, VSCore*) noexcept
{
    return make_frame(*format, w, h);
}
VSFrame* VS_CC new_video_frame2(const VSVideoFormat* format, int w, int h, const VSFrame** plane_src, const int* planes,
                                const VSFrame*, VSCore*) noexcept
{
    // A plane with a source frame becomes a full copy of that frame's plane planes[p], which must
    // have the same size and stride as the plane it replaces. The other planes stay zeroed.
    VSFrame* f = make_frame(*format, w, h);
    for (int p = 0; p < format->numPlanes; ++p)
        if (plane_src != nullptr && plane_src[p] != nullptr) f->planes[p] = plane_src[p]->planes[planes[p]];
    return f;
}
// A source frame can be handed out many times, for neighbouring output frames, so releasing it
// must leave it alive. A filter's frame has a single owner and goes at once.
void VS_CC free_frame(const VSFrame* f) noexcept
{
    if (f != nullptr && !f->source) delete f;
}
// Without a count, the first release of a filter's frame would delete it under the second holder,
// so such a reference ends the run. Source frames outlive the filter and need no count.
const VSFrame* VS_CC add_frame_ref(const VSFrame* f) noexcept
{
    if (!f->source) stop("a reference to a filter's frame was kept");
    return f;
}
ptrdiff_t VS_CC get_stride(const VSFrame* f, int plane) noexcept { return f->stride[plane]; }
const uint8_t* VS_CC get_read_ptr(const VSFrame* f, int plane) noexcept { return f->planes[plane].data(); }
uint8_t* VS_CC get_write_ptr(VSFrame* f, int plane) noexcept { return f->planes[plane].data(); }
const VSVideoFormat* VS_CC get_video_frame_format(const VSFrame* f) noexcept { return &f->format; }
int VS_CC get_frame_width(const VSFrame* f, int plane) noexcept { return f->width[plane]; }
int VS_CC get_frame_height(const VSFrame* f, int plane) noexcept { return f->height[plane]; }
// The name leaves out the subsampling: 10-bit gray is Gray10 and any 8-bit colour format is YUV8.
// The limit of 32 is the buffer size the API asks callers to provide.
int VS_CC get_video_format_name(const VSVideoFormat* format, char* buffer) noexcept
{
    std::snprintf(buffer, 32, "%s%d", format->colorFamily == cfGray ? "Gray" : "YUV", format->bitsPerSample);
    return 1;
}
// Bytes per sample round up, so 8 bits take 1 byte and 10 bits take (10 + 7) / 8 = 2. Any family
// other than gray gets three planes.
int VS_CC query_video_format(VSVideoFormat* format, int family, int type, int bits, int sw, int sh, VSCore*) noexcept
{
    *format = VSVideoFormat{family, type, bits, (bits + 7) / 8, sw, sh, family == cfGray ? 1 : 3};
    return 1;
}
// Looks only in the node's stored frames, so it answers for the source. The frames are all loaded
// beforehand, which is why requesting one or releasing it early has nothing to do.
const VSFrame* VS_CC get_frame_filter(int n, VSNode* node, VSFrameContext*) noexcept
{
    if (n < 0 || n >= static_cast<int>(node->frames.size())) stop("a frame outside the clip was asked for");
    return node->frames[static_cast<size_t>(n)];
}
void VS_CC request_frame_filter(int, VSNode*, VSFrameContext*) noexcept {}
void VS_CC release_frame_early(VSNode*, int, VSFrameContext*) noexcept {}
// The message is copied into the context, where filter_clip reads it if the frame comes back null.
void VS_CC set_filter_error(const char* message, VSFrameContext* ctx) noexcept { ctx->error = message; }
void VS_CC map_set_error(VSMap* map, const char* message) noexcept { map->error = message; }
const char* VS_CC map_get_error(const VSMap* map) noexcept { return map->error.empty() ? nullptr : map->error.c_str(); }
// A missing key gives 0 together with peUnset, which lets the plug-in tell an argument left out
// from one set to 0. The index is ignored because each name holds one value.
int64_t VS_CC map_get_int(const VSMap* map, const char* key, int, int* error) noexcept
{
    const auto it = map->ints.find(key);
    if (error != nullptr) *error = it == map->ints.end() ? peUnset : 0;
    return it == map->ints.end() ? 0 : it->second;
}
int VS_CC map_get_int_saturated(const VSMap* map, const char* key, int index, int* error) noexcept
{
    return static_cast<int>(map_get_int(map, key, index, error));
}
VSNode* VS_CC map_get_node(const VSMap* map, const char*, int, int* error) noexcept
{
    if (error != nullptr) *error = map->clip == nullptr ? peUnset : 0;
    return map->clip;
}
// Reports one thread, matching the way filter_clip asks for frames, and a frame buffer limit of
// 2^30 bytes.
void VS_CC get_core_info(VSCore*, VSCoreInfo* info) noexcept
{
    *info = VSCoreInfo{"stand-in", VAPOURSYNTH_API_VERSION, VAPOURSYNTH_API_VERSION, 1, 1 << 30, 0};
}
void VS_CC log_message(int, const char* message, VSCore*) noexcept { std::fprintf(stderr, "log: %s\n", message); }

VSAPI stand_in_api()
{
    VSAPI api{};
    api.createVideoFilter = create_video_filter;
    api.createVideoFilter2 = create_video_filter2;
    api.freeNode = free_node;
    api.addNodeRef = add_node_ref;
    api.getVideoInfo = get_video_info;
    api.newVideoFrame = new_video_frame;
    api.newVideoFrame2 = new_video_frame2;
    api.freeFrame = free_frame;
    api.addFrameRef = add_frame_ref;
    api.getStride = get_stride;
    api.getReadPtr = get_read_ptr;
    api.getWritePtr = get_write_ptr;
    api.getVideoFrameFormat = get_video_frame_format;
    api.getFrameWidth = get_frame_width;
    api.getFrameHeight = get_frame_height;
    api.getVideoFormatName = get_video_format_name;
    api.queryVideoFormat = query_video_format;
    api.getFrameFilter = get_frame_filter;
    api.requestFrameFilter = request_frame_filter;
    api.releaseFrameEarly = release_frame_early;
    api.setFilterError = set_filter_error;
    api.mapSetError = map_set_error;
    api.mapGetError = map_get_error;
    api.mapGetInt = map_get_int;
    api.mapGetIntSaturated = map_get_int_saturated;
    api.mapGetNode = map_get_node;
    api.getCoreInfo = get_core_info;
    api.getAPIVersion = api_version;
    api.logMessage = log_message;
    return api;
}

// The clip of a Y4M file as the source's frames; header and FRAME lines are kept for the output.
struct y4m_clip {
    // Kept without its line feed, which filter_clip adds back on writing; the frame lines are held
    // the same way.
    std::string header;
    std::vector<std::string> frame_lines;
    VSNode node;
};

// Reads the whole file into memory and walks it with the offset at, first over the header and then
// frame by frame. Anything malformed ends the program through stop, so a returned clip holds
// complete frames only.
y4m_clip read_y4m(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    y4m_clip c;
    size_t at = file.find('\n');
    if (file.rfind("YUV4MPEG2 ", 0) != 0 || at == std::string::npos) stop(path + ": no Y4M header");
    c.header = file.substr(0, at);
    int w = 0;
    int h = 0;
    // Applies when the header has no C token, which in Y4M means 4:2:0.
    std::string tag = "420";
    // Starts after the 10 characters of the signature and its space. The last token has no space
    // behind it, so its end is clamped to the header's length; that also makes the next step leave
    // the loop.
    for (size_t from = 10; from < c.header.size();) {
        const size_t next = std::min(c.header.find(' ', from), c.header.size());
        const std::string token = c.header.substr(from, next - from);
        if (token[0] == 'W') w = std::atoi(token.c_str() + 1);
        if (token[0] == 'H') h = std::atoi(token.c_str() + 1);
        if (token[0] == 'C') tag = token.substr(1);
        from = next + 1;
    }
    const bool mono = tag.rfind("mono", 0) == 0;
    const int bits = mono ? (tag.size() > 4 ? std::atoi(tag.c_str() + 4) : 8)
                          : (tag.find('p') != std::string::npos ? std::atoi(tag.c_str() + tag.find('p') + 1) : 8);
    VSVideoFormat format;
    // The values are shifts, not factors: 420 gives 1 across and 1 down, 422 gives 1 and 0, 411
    // gives 2 and 0, and the rest, such as 444, gives 0 and 0. Only the start of the tag is
    // compared, so a suffix like p10 does not matter.
    const int sw = mono                                                   ? 0
                   : tag.rfind("420", 0) == 0 || tag.rfind("422", 0) == 0 ? 1
                   : tag.rfind("411", 0) == 0                             ? 2
                                                                          : 0;
    const int sh = !mono && tag.rfind("420", 0) == 0 ? 1 : 0;
    query_video_format(&format, mono ? cfGray : cfYUV, stInteger, bits, sw, sh, nullptr);
    // The rate is fixed and the header's own is not read; the output is unaffected because the
    // header line is copied as it stands. The frame count is filled in once the frames have been
    // read.
    c.node.vi = VSVideoInfo{format, 30000, 1001, w, h, 0};
    for (++at; at < file.size();) {
        // The line may carry parameters after FRAME, so it is kept up to its line feed and written
        // back unchanged.
        const size_t end = file.find('\n', at);
        if (end == std::string::npos || file.compare(at, 5, "FRAME") != 0) stop(path + ": a frame without its line");
        c.frame_lines.push_back(file.substr(at, end - at));
        at = end + 1;
        VSFrame* f = make_frame(format, w, h);
        // Marks the frame before the plug-in can see it, so that free_frame leaves it alone and
        // add_frame_ref accepts it.
        f->source = true;
        for (int p = 0; p < format.numPlanes; ++p) {
            const size_t row = static_cast<size_t>(f->width[p]) * format.bytesPerSample;
            // Rows are packed in the file but a stride apart in the frame, so they are copied one
            // by one. The length is checked before each copy, and at ends on the next FRAME line.
            for (int r = 0; r < f->height[p]; ++r, at += row) {
                if (at + row > file.size()) stop(path + ": a frame cut short");
                std::memcpy(f->planes[p].data() + r * f->stride[p], file.data() + at, row);
            }
        }
        c.node.frames.push_back(f);
    }
    c.node.vi.numFrames = static_cast<int>(c.node.frames.size());
    return c;
}

// Creates the filter, pulls each output frame in turn and then tears down, playing the core's part
// throughout.
int filter_clip(const std::string& in_path, const std::string& out_path, int argc, char** argv)
{
    if (reduce_create == nullptr) stop("the plug-in registered no Reduce");
    y4m_clip clip = read_y4m(in_path);
    const VSAPI api = stand_in_api();
    VSMap args;
    args.clip = &clip.node;
    for (int i = 0; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (eq == nullptr) stop(std::string("not name=value: ") + argv[i]);
        // The text is converted with atoll, so a value that is not a number counts as 0.
        args.ints[std::string(argv[i], static_cast<size_t>(eq - argv[i]))] = std::atoll(eq + 1);
    }
    VSMap made;
    reduce_create(&args, &made, reduce_data, nullptr, &api);
    if (!made.error.empty()) stop(made.error);
    if (made.clip == nullptr) stop("Reduce made no clip");
    VSNode& reduce = *made.clip;

    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out << clip.header << '\n';
    for (int n = 0; n < reduce.vi.numFrames; ++n) {
        VSFrameContext ctx;
        void* frame_data = nullptr;
        // A frame takes two calls, as in VapourSynth: the first lets the filter request its
        // inputs, the second returns the finished frame. Both get the same frame_data, so what the
        // filter stores in the first reaches the second.
        reduce.get_frame(n, arInitial, reduce.instance, &frame_data, &ctx, nullptr, &api);
        const VSFrame* f = reduce.get_frame(n, arAllFramesReady, reduce.instance, &frame_data, &ctx, nullptr, &api);
        if (f == nullptr) stop("frame " + std::to_string(n) + ": " + ctx.error);
        // Output frame n takes the line of input frame n, so the filter must not return more
        // frames than the source has.
        out << clip.frame_lines[static_cast<size_t>(n)] << '\n';
        for (int p = 0; p < f->format.numPlanes; ++p) {
            // Writes the samples only and leaves out the bytes up to the stride, which gives the
            // packed layout that read_y4m expects.
            const size_t row = static_cast<size_t>(f->width[p]) * f->format.bytesPerSample;
            for (int r = 0; r < f->height[p]; ++r)
                out.write(reinterpret_cast<const char*>(f->planes[p].data() + r * f->stride[p]),
                          static_cast<std::streamsize>(row));
        }
        free_frame(f);
    }
    // The filter goes first, while the source frames it may still refer to exist; free_frame never
    // deleted those, so the loop after it does.
    if (reduce.free != nullptr) reduce.free(reduce.instance, nullptr, &api);
    for (VSFrame* f : clip.node.frames) delete f;
    // The stream remembers an earlier failure to open or write, so one test at the end turns it
    // into exit status 1.
    return out ? 0 : 1;
}

}  // namespace

// Three arguments after the program name are the least for filtering, so an input without an
// output is a usage error with status 2, apart from the status 1 of later failures.
int main(int argc, char** argv)
{
    if (argc != 2 && argc < 4) {
        std::fprintf(stderr, "usage: plugin_loader PLUGIN.dll [IN.y4m OUT.y4m [name=value ...]]\n");
        return 2;
    }
    HMODULE module = LoadLibraryA(argv[1]);
    if (module == nullptr) {
        std::fprintf(stderr, "plugin_loader: cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    print_directories(module);
    auto init =
        reinterpret_cast<VSInitPlugin>(reinterpret_cast<void*>(GetProcAddress(module, "VapourSynthPluginInit2")));
    if (init == nullptr) {
        std::fprintf(stderr, "plugin_loader: %s has no VapourSynthPluginInit2\n", argv[1]);
        return 1;
    }
    const VSPLUGINAPI api = {api_version, record_config, record_function};
    // The plug-in handle is only a non-null token: the recording functions receive it back and
    // ignore it. Reduce has to be registered during this call, since filter_clip depends on what
    // record_function stored.
    init(reinterpret_cast<VSPlugin*>(&module), &api);
    // Puts the recorded lines out before filtering begins, so they are not lost if the plug-in
    // crashes on a frame.
    std::fflush(stdout);
    return argc == 2 ? 0 : filter_clip(argv[2], argv[3], argc - 4, argv + 4);
}

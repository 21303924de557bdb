// A small VapourSynth source for the tests and the benchmark: the frames of an 8-bit 4:2:0 Y4M file
// with plain FRAME lines, such as the command's demo clip, copied from the file mapped into memory
// as they are asked for (from any thread). core.quillfen_test.Y4M(path).
#include <VapourSynth4.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Serves the frames of a mapped video file to VapourSynth. source_create checks the header, works
// out the frame layout and hands a heap copy of this struct to the filter. source_get_frame then
// finds frame n by arithmetic alone, and source_free unmaps the file and deletes the struct. The
// frame callback only reads the struct and the mapping, so parallel requests need no lock.
struct y4m_source {
    const uint8_t* file = nullptr;  // the whole file, mapped
    size_t file_bytes = 0;
    VSVideoInfo vi{};
    size_t first_frame = 0;  // where the first FRAME line starts
    size_t frame_bytes = 0;
};

constexpr size_t frame_line = 6;  // "FRAME\n"

const VSFrame* VS_CC source_get_frame(int n, int activation_reason, void* instance_data, void**, VSFrameContext*,
                                      VSCore* core, const VSAPI* vsapi)
{
    if (activation_reason != arInitial) return nullptr;
    const y4m_source& d = *static_cast<const y4m_source*>(instance_data);
    // Each record is a FRAME line plus the planes. With 4x2 frames frame_bytes is 12, so the
    // pixels of frame 2 start at first_frame + 2 * 18 + 6.
    const uint8_t* src = d.file + d.first_frame + static_cast<size_t>(n) * (frame_line + d.frame_bytes) + frame_line;
    VSFrame* f = vsapi->newVideoFrame(&d.vi.format, d.vi.width, d.vi.height, nullptr, core);
    for (int p = 0; p < 3; ++p) {
        const int w = vsapi->getFrameWidth(f, p);
        const int h = vsapi->getFrameHeight(f, p);
        uint8_t* dst = vsapi->getWritePtr(f, p);
        // Rows in the file are packed, so src moves on by the width and runs straight into the
        // next plane, while destination rows lie a stride apart.
        for (int r = 0; r < h; ++r, src += w)
            std::memcpy(dst + r * vsapi->getStride(f, p), src, static_cast<size_t>(w));
    }
    return f;
}

void VS_CC source_free(void* instance_data, VSCore*, const VSAPI*)
{
    y4m_source* d = static_cast<y4m_source*>(instance_data);
    munmap(const_cast<uint8_t*>(d->file), d->file_bytes);
    delete d;
}

void VS_CC source_create(const VSMap* in, VSMap* out, void*, VSCore* core, const VSAPI* vsapi)
{
    const std::string path = vsapi->mapGetData(in, "path", 0, nullptr);
    auto fail = [&](const std::string& why) { vsapi->mapSetError(out, ("Y4M: " + path + ": " + why).c_str()); };
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return fail("cannot open it");
    const off_t size = lseek(fd, 0, SEEK_END);
    // An empty file or a failed lseek ends up as MAP_FAILED too, since mmap rejects a zero length.
    void* map = size > 0 ? mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    if (map == MAP_FAILED) return fail("cannot map it");
    y4m_source d;
    d.file = static_cast<const uint8_t*>(map);
    d.file_bytes = static_cast<size_t>(size);
    // From here on a failure has to unmap the file itself, because source_free runs only for a
    // filter that was created.
    auto refuse = [&](const std::string& why) {
        munmap(map, d.file_bytes);
        fail(why);
    };
    const char* header = reinterpret_cast<const char*>(d.file);
    const char* end = static_cast<const char*>(std::memchr(header, '\n', std::min<size_t>(d.file_bytes, 4096)));
    if (end == nullptr || std::strncmp(header, "YUV4MPEG2 ", std::min<size_t>(d.file_bytes, 10)) != 0)
        return refuse("no Y4M header");
    const std::string line(header, static_cast<size_t>(end - header));
    for (size_t at = 0; at < line.size();) {
        const size_t next = std::min(line.find(' ', at), line.size());
        // Two spaces in a row give an empty token, whose token[0] is the null character and
        // matches no case below.
        const std::string token = line.substr(at, next - at);
        if (token[0] == 'W') d.vi.width = std::atoi(token.c_str() + 1);
        if (token[0] == 'H') d.vi.height = std::atoi(token.c_str() + 1);
        if (token[0] == 'C' && token.rfind("C420", 0) != 0) return refuse("only 4:2:0 is read here");
        at = next + 1;
    }
    // A missing W or H token leaves the 0 from vi{} and is refused here as well.
    if (d.vi.width <= 0 || d.vi.height <= 0 || d.vi.width % 2 != 0 || d.vi.height % 2 != 0)
        return refuse("no even frame size in the header");
    vsapi->queryVideoFormat(&d.vi.format, cfYUV, stInteger, 8, 1, 1, core);
    d.vi.fpsNum = 30000;
    d.vi.fpsDen = 1001;
    d.frame_bytes = static_cast<size_t>(d.vi.width) * d.vi.height * 3 / 2;
    d.first_frame = static_cast<size_t>(end - header) + 1;
    // The division drops a cut-off last frame: 40 bytes after the header of a 4x2 clip hold two
    // 18-byte records.
    d.vi.numFrames = static_cast<int>((d.file_bytes - d.first_frame) / (frame_line + d.frame_bytes));
    if (d.vi.numFrames < 1) return refuse("no frames");
    // The copy takes over the mapping. y4m_source has no destructor, so the end of d does not
    // unmap it.
    y4m_source* data = new y4m_source(d);
    vsapi->createVideoFilter(out, "Y4M", &data->vi, source_get_frame, source_free, fmParallel, nullptr, 0, data, core);
}

}  // namespace

VS_EXTERNAL_API(void) VapourSynthPluginInit2(VSPlugin* plugin, const VSPLUGINAPI* vspapi)
{
    vspapi->configPlugin("org.quillfen.test-source", "quillfen_test", "Y4M source of Quillfen's tests",
                         VS_MAKE_VERSION(1, 0), VAPOURSYNTH_API_VERSION, 0, plugin);
    vspapi->registerFunction("Y4M", "path:data;", "clip:vnode;", source_create, nullptr, plugin);
}

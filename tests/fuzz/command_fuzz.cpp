// libFuzzer target: the whole command with the real filter on Y4M streams of every colour space
// tag. Built by the fuzz preset (clang, with AddressSanitizer and UndefinedBehaviorSanitizer);
// tools/run-fuzz.sh runs it for a bounded time from the seeds in tests/fuzz/seeds.
//
// An input whose first byte is even is a stream as it is, header and all, so the reader meets
// whatever the mutations make. One whose first byte is odd describes a stream: bytes 1 to 6 pick
// the colour space tag (every layout at every depth the command reads), the size, the frame count
// and whether the settings leave every pixel alone, the options and a FRAME line of their own, an
// optional cut; the rest are the samples (repeated as needed).
//
// Checks: any run ends with status 0, or 1 or 2 and a message. What a described stream gets back
// is its header and whole frames with their own FRAME lines, all of them when the stream is whole
// (status 0); with settings that repair nothing (A at 0, no line passes) every sample within its
// depth comes back as it went in. Anything else aborts, which the fuzzer reports with the input.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/frame_runner.h"
#include "cli/video_format.h"

namespace {

// Every colour space tag the command reads: the 8-bit ones (and none, which is 4:2:0), every
// layout from 9 to 16 bits, and the X tag that names a layout without a C tag.
std::vector<std::string> all_tags()
{
    std::vector<std::string> t = {"C420jpeg", "C420mpeg2", "C420paldv", "C420", "", "C411", "C422", "C444", "Cmono"};
    for (const char* layout : {"C420p", "C422p", "C444p", "C411p", "Cmono"})
        for (int bits = 9; bits <= 16; ++bits) t.push_back(layout + std::to_string(bits));
    for (const char* x : {"XYSCSS=420", "XYSCSS=411", "XYSCSS=422P10", "XYSCSS=411P12", "XYSCSS=444P16"})
        t.push_back(x);
    return t;
}

const std::vector<std::string>& tags()
{
    static const std::vector<std::string> t = all_tags();
    return t;
}

// A folder of this process's own (the fuzzer's fork mode runs several), removed at exit.
struct scratch_folder {
    std::filesystem::path path;
    scratch_folder() : path(std::filesystem::temp_directory_path() / ("quillfen-fuzz-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(path);
    }
    ~scratch_folder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::string& scratch()
{
    static const scratch_folder folder;
    static const std::string dir = folder.path.string();
    return dir;
}

void write_file(const std::string& path, const std::vector<uint8_t>& b)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

[[noreturn]] void broken(const std::string& what)
{
    std::fprintf(stderr, "command_fuzz: %s\n", what.c_str());
    std::abort();
}

struct described {
    std::vector<uint8_t> stream;
    std::vector<std::string> args;
    bool described = false;
    bool valid = false;      // a whole stream, not cut
    bool untouched = false;  // the settings repair nothing and every sample is within its depth
    size_t header_size = 0;
    std::vector<std::string> lines;
    size_t frame_size = 0;
};

described describe(const uint8_t* data, size_t size)
{
    described d;
    auto at = [&](size_t i) -> unsigned { return i < size ? data[i] : 0u; };
    d.described = true;
    const std::string tag = tags()[at(1) % tags().size()];
    const int w = 1 + static_cast<int>(at(2) % 48);
    const int h = 1 + static_cast<int>(at(3) % 32);
    const int frames = 1 + static_cast<int>((at(4) & 0x7f) % 7);
    const unsigned options = at(5);
    const unsigned cut = at(6);
    const std::string header = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F30000:1001 Im A10:11" +
                               (tag.empty() ? "" : " " + tag);
    const video_format f = parse_y4m_header(header);
    d.frame_size = frame_bytes(f);
    d.stream.assign(header.begin(), header.end());
    d.stream.push_back('\n');
    d.header_size = d.stream.size();
    const size_t samples_from = 7;
    size_t next = samples_from;
    const char* const frame_lines[] = {"FRAME", "FRAME It", "FRAME Ib XA=1", "FRAME Ip"};
    for (int n = 0; n < frames; ++n) {
        const std::string line = (options & 8) ? frame_lines[(n + options) % 4] : "FRAME";
        d.lines.push_back(line);
        d.stream.insert(d.stream.end(), line.begin(), line.end());
        d.stream.push_back('\n');
        for (size_t i = 0; i < d.frame_size; ++i) {
            uint8_t b = size > samples_from ? data[next] : 0;
            next = next + 1 < size ? next + 1 : samples_from;
            // The high byte of a deeper sample mostly within its depth, now and then beyond it.
            if (f.bits > 8 && (i & 1) && (options & 16) == 0) b = static_cast<uint8_t>(b & ((1u << (f.bits - 8)) - 1));
            d.stream.push_back(b);
        }
    }
    d.valid = cut == 0 || cut >= 128;
    if (!d.valid) d.stream.resize(d.stream.size() * cut / 128);
    const int threads = 1 + static_cast<int>(options % 3);
    d.args = {"-q", "--threads", std::to_string(threads)};
    if (options & 4) d.args.push_back("--plain");
    if (options & 32) d.args.insert(d.args.end(), {"--max-w", std::to_string(w + 3)});
    if (options & 64) d.args.insert(d.args.end(), {"--no-scene-change"});
    // A at 0 repairs no pixel, and without the line passes nothing else changes one; the diagnostic
    // display would paint the chroma.
    d.untouched = (at(4) & 0x80) != 0 && (f.bits == 8 || (options & 16) == 0);
    if (d.untouched) {
        d.args.insert(d.args.end(), {"--a", "0", "--no-vertical", "--no-horizontal"});
    } else if (options & 128) {
        d.args.insert(d.args.end(), {"--check"});
    }
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::string in = scratch() + "/in.y4m";
    const std::string out = scratch() + "/out.y4m";
    described d;
    if ((data[0] & 1) == 0) {
        d.stream.assign(data + 1, data + size);
        d.args = {"-q", "--threads", "2"};
    } else {
        d = describe(data, size);
    }
    write_file(in, d.stream);
    std::error_code ec;
    std::filesystem::remove(out, ec);  // a refused run must not show the last run's output
    std::vector<std::string> args = d.args;
    args.push_back(in);
    args.push_back(out);
    const command_outcome r = run_command(args, linked_filter_source());
    if (r.exit_code != 0 && r.message.empty())
        broken("exit status " + std::to_string(r.exit_code) + " without a message");
    if (r.exit_code != 0 && r.exit_code != 1 && r.exit_code != 2) broken("exit status " + std::to_string(r.exit_code));
    if (!d.described) return 0;
    if (d.valid && r.exit_code != 0) broken("a valid stream was refused: " + r.message);
    // What came out: the header, then whole frames, each with its own FRAME line.
    const std::vector<uint8_t> result = read_file(out);
    if (result.empty() && r.exit_code != 0) return 0;
    if (result.size() < d.header_size ||
        !std::equal(d.stream.begin(), d.stream.begin() + static_cast<ptrdiff_t>(d.header_size), result.begin()))
        broken("the header was not written back as it was");
    size_t at = d.header_size;
    for (const std::string& line : d.lines) {
        if (at == result.size()) break;
        if (result.size() < at + line.size() + 1 + d.frame_size) broken("a frame came out cut short");
        if (!std::equal(line.begin(), line.end(), result.begin() + static_cast<ptrdiff_t>(at)))
            broken("a FRAME line changed");
        at += line.size() + 1 + d.frame_size;
    }
    if (at != result.size()) broken("more came out than frames");
    if (d.valid && result.size() != d.stream.size()) broken("the output's size differs from the input's");
    if (d.untouched && !std::equal(result.begin(), result.end(), d.stream.begin()))
        broken("a sample the settings leave alone changed");
    return 0;
}

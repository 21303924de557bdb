// What the command's tests share: clips, files, and filter sources that stand in for the filter.
#include "cli_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "aviutl/filter_table.h"
#include "cli/editor_host.h"

#if defined(_WIN32)
#include <process.h>
#define qf_getpid _getpid
#else
#include <unistd.h>
#define qf_getpid getpid
#endif

namespace {

// Scratch folders live under one folder per test process (test binaries of several builds may run
// the same test at once), removed when the process's tests end.
std::filesystem::path process_root()
{
    // The process number keeps test programs that run at the same time out of each other's
    // folders.
    return std::filesystem::temp_directory_path() / ("quillfen-cli-tests-" + std::to_string(qf_getpid()));
}

struct scratch_cleanup : testing::Environment {
    void TearDown() override
    {
        // With an error code remove_all reports a failure instead of throwing, so a file that
        // cannot be deleted does not fail the tests.
        std::error_code ec;
        std::filesystem::remove_all(process_root(), ec);
    }
};

// Registered while the program's globals are set up, before the tests start. GoogleTest takes
// ownership of the object and deletes it.
const testing::Environment* const cleanup = testing::AddGlobalTestEnvironment(new scratch_cleanup);

int QF_CDECL leave_alone(FILTER*, FILTER_PROC_INFO*) { return 1; }

FILTER_DLL* QF_STDCALL identity_table()
{
    // Built on the first call and kept for the whole run, so the pointer handed out stays valid.
    static FILTER_DLL table = [] {
        FILTER_DLL t{};
        t.name = "identity";
        t.func_proc = &leave_alone;
        return t;
    }();
    return &table;
}

}  // namespace

// Call it only from a running test: outside one, current_test_info() is null. Parameterised names
// contain slashes, which would make nested folders, so "Sizes/Clip.Reads/0" becomes
// "Sizes_Clip.Reads_0".
std::string scratch_dir()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& ch : name)
        if (ch == '/') ch = '_';
    std::filesystem::path dir = process_root() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

// A file that cannot be opened gives an empty result, the same as an empty file.
bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const bytes& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

bytes make_y4m(const std::string& header, int w, int h, int chroma_w, int chroma_h, int frames, const plane_value& v)
{
    bytes out(header.begin(), header.end());
    out.push_back('\n');
    for (int n = 0; n < frames; ++n) {
        const char frame_line[] = "FRAME\n";
        // Six bytes, without the literal's terminating zero.
        out.insert(out.end(), frame_line, frame_line + 6);
        for (int plane = 0; plane < 3; ++plane) {
            int pw = plane == 0 ? w : chroma_w;
            int ph = plane == 0 ? h : chroma_h;
            for (int r = 0; r < ph; ++r)
                for (int c = 0; c < pw; ++c) out.push_back(v(plane, n, r, c));
        }
    }
    return out;
}

bytes dotted_y4m(int w, int h, int frames)
{
    std::string header = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) +
                         " F30000:1001 It A10:11 C420jpeg";
    // Chroma sizes round up, so a 5x3 clip has 3x2 chroma planes.
    return make_y4m(header, w, h, (w + 1) / 2, (h + 1) / 2, frames, [&](int plane, int n, int r, int c) -> uint8_t {
        if (plane == 0) {
            // The base runs from 60 to 179 and the dots add or take 18, so luma stays within 42 to
            // 197 and never wraps. At row 0, column 0, frame 0 gives 60 - 18 = 42 and frame 1
            // gives 64 + 18 = 82.
            int base = 60 + (c * 3 + r * 2 + n * 4) % 120;
            bool edge = ((c + 2 * n) / 6 + r / 8) % 3 == 0;  // moving colour edges carry the dots
            int dot = edge ? (((r + c + n) & 1) ? 18 : -18) : 0;
            return static_cast<uint8_t>(base + dot);
        }
        // moving is 0 to 39, which keeps Cb within 90 to 168 and Cr within 131 to 170.
        int moving = (c * 2 + n * 3) % 40;
        return static_cast<uint8_t>(plane == 1 ? 90 + moving * 2 : 170 - moving);
    });
}

filter_source identity_source()
{
    // Static because the returned source keeps only a pointer to it.
    static const editor_module identity{&identity_table};
    filter_source s;
    s.module = &identity;
    return s;
}

filter_source real_source() { return linked_filter_source(); }

command_outcome run(const std::vector<std::string>& args, const filter_source& source)
{
    return run_command(args, source);
}

// The AviSynth+ plug-in as scripts use it, through avs2yuv: the same bytes as the command on the
// same frames for every layout and depth, YUY2 and YV411 included, with any order of requests and
// any number of Prefetch threads; audio, parity and frame properties kept; and a clear refusal of
// every clip or setting it cannot take.
//
// Where the plug-in was not built (no AviSynth+ headers when the build was configured) or avs2yuv
// cannot run a script, the tests say so and skip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/script_runs.h"

namespace {

namespace fs = std::filesystem;
using namespace script_runs;

// avs2yuv as a user's home leaves it: AviSynth+ autoloads every plug-in in ~/.local/lib/avisynth
// at the script's first LoadPlugin, where an installed copy of this plug-in (or any broken file) may sit.
std::string configured_avs2yuv() { return script_client(QF_AVS2YUV_PREFIX, "QUILLFEN_AVS2YUV", "avs2yuv"); }

// avs2yuv for the tests: with a home of their own, whose autoload folder is empty, so nothing the user
// installed there reaches the plug-in under test.
std::string avs2yuv()
{
    static const std::string home = [] {
        const std::string h = std::string(QF_WORK_DIR) + "/home";
        fs::create_directories(h);
        return h;
    }();
    return "env HOME=" + quoted(home) + " " + configured_avs2yuv();
}

std::string test_dir() { return script_runs::test_dir(QF_WORK_DIR); }

// Why these tests cannot run here, or empty when they can.
std::string missing_avisynth()
{
    if (std::string(QF_PLUGIN).empty())
        return "the plug-in was not built: AviSynth+'s headers were not found when this build was configured "
               "(build AviSynth+ with ../shared/tools/build-avisynth.sh PREFIX and use the environment it "
               "prints, or set QUILLFEN_AVISYNTH_INCLUDE)";
    static const std::string problem = client_problem(
        QF_WORK_DIR, ".avs", "BlankClip(length=1)\n",
        [](const std::string& script) {
            return avs2yuv() + " -raw " + quoted(script) + " -o " + quoted(script + ".raw");
        },
        "avs2yuv cannot run a script here (is AviSynth+'s environment set? ../shared/tools/build-avisynth.sh PREFIX "
        "prints it)");
    return problem;
}

#define REQUIRE_AVISYNTH()                                                    \
    do {                                                                      \
        const std::string why = missing_avisynth();                           \
        if (!why.empty()) GTEST_SKIP() << "AviSynth+ tests skipped: " << why; \
    } while (false)

// A script: the plug-in, the tests' source and clips at hand, then body.
std::string write_script(const std::string& dir, const std::string& name, const std::string& body)
{
    const std::string path = dir + "/" + name;
    std::ofstream(path) << "LoadPlugin(\"" << QF_PLUGIN << "\")\n"
                        << "LoadPlugin(\"" << QF_TEST_SOURCE << "\")\n"
                        << "Import(\"" << QF_SCRIPTS_DIR << "/test_clips.avsi\")\n"
                        << "demo = \"" << QF_DEMO_CLIP << "\"\n"
                        << body;
    return path;
}

// The script's frames as avs2yuv writes them without headers: each plane's rows in turn.
bytes raw_output(const std::string& dir, const std::string& name, const std::string& body)
{
    const std::string script = write_script(dir, name, body);
    const std::string out = dir + "/" + name + ".raw";
    const command_result r = run(dir, avs2yuv() + " -raw " + quoted(script) + " -o " + quoted(out));
    EXPECT_EQ(r.status, 0) << name << ":\n" << r.output;
    return read_file(out);
}

// The same for a clip of YV411, whose chroma planes avs2yuv does not size: each plane is written
// on its own, as a clip of 8-bit gray, and the planes put back together frame by frame.
bytes yv411_output(const std::string& dir, const std::string& name, const std::string& body, int frames)
{
    bytes planes[3];
    const char* const extract[3] = {"ExtractY", "ExtractU", "ExtractV"};
    for (int p = 0; p < 3; ++p) {
        planes[p] = raw_output(dir, name + "." + extract[p] + ".avs", body + extract[p] + "()\n");
        if (planes[p].empty()) return bytes();
    }
    bytes out;
    for (int i = 0; i < frames; ++i) {
        for (const bytes& plane : planes) {
            const size_t size = plane.size() / static_cast<size_t>(frames);
            out.insert(out.end(), plane.begin() + i * size, plane.begin() + (i + 1) * size);
        }
    }
    return out;
}

// ---- the same bytes as the command ---------------------------------------------------------------

struct same_bytes_case {
    const char* name;
    const char* layout;  // TestClip's: YV12, YV16, YV24, Y8, YV411, YUY2
    int bits;
    int w;
    int h;
    int frames;
    const char* quillfen_args;  // Quillfen's arguments after the clip
    const char* command_args;   // the same settings for quillfen
};

// The Y4M colour space of a case's frames (YUY2 as the 4:2:2 it is unpacked to).
std::string y4m_colour_space(const same_bytes_case& c)
{
    const std::string layout = c.layout;
    const std::string base = layout == "YV12"                       ? "420"
                             : layout == "YV16" || layout == "YUY2" ? "422"
                             : layout == "YV24"                     ? "444"
                             : layout == "YV411"                    ? "411"
                                                                    : "mono";
    if (c.bits == 8) return "C" + base;
    return "C" + base + (base == "mono" ? "" : "p") + std::to_string(c.bits);
}

// Every layout at 8 bits, the planar ones at 10 and 16, with the defaults; odd sizes where the
// layout allows them; the settings and switches away from their defaults; clips of one to five
// frames.
const same_bytes_case same_bytes_cases[] = {
    {"yv12", "YV12", 8, 176, 120, 6, "", ""},
    {"yv16", "YV16", 8, 176, 120, 6, "", ""},
    {"yv24", "YV24", 8, 176, 120, 6, "", ""},
    {"y8", "Y8", 8, 176, 120, 6, "", ""},
    {"yv411", "YV411", 8, 176, 120, 6, "", ""},
    {"yuy2", "YUY2", 8, 176, 120, 6, "", ""},
    {"yv24_odd", "YV24", 8, 175, 119, 6, "", ""},
    {"y8_odd", "Y8", 8, 173, 117, 6, "", ""},
    {"yuy2_odd_height", "YUY2", 8, 176, 119, 6, "", ""},
    {"yv12_settings", "YV12", 8, 176, 120, 6,
     ", a=8, b=2, c=7, j=3, vertical_a=9, vertical_b=1, horizontal=0, scene_change_count=10",
     "--a 8 --b 2 --c 7 --j 3 --vertical-a 9 --vertical-b 1 --horizontal 0 --scene-change-count 10"},
    {"yv12_switches", "YV12", 8, 176, 120, 6, ", vertical_pass=false, scene_change=false, check=true",
     "--no-vertical --no-scene-change --check"},
    {"yuy2_settings", "YUY2", 8, 176, 120, 6, ", horizontal_pass=false, a=0, j=10, check=true",
     "--no-horizontal --a 0 --j 10 --check"},
    {"yv411_settings", "YV411", 8, 176, 120, 6, ", b=9, vertical_pass=false", "--b 9 --no-vertical"},
    {"yuv420p10", "YV12", 10, 176, 120, 6, "", ""},
    {"yuv422p10", "YV16", 10, 176, 120, 6, "", ""},
    {"yuv444p10", "YV24", 10, 176, 120, 6, "", ""},
    {"y10", "Y8", 10, 176, 120, 6, "", ""},
    {"yuv420p16", "YV12", 16, 176, 120, 6, "", ""},
    {"yuv422p16", "YV16", 16, 176, 120, 6, "", ""},
    {"yuv444p16", "YV24", 16, 176, 120, 6, "", ""},
    {"y16", "Y8", 16, 176, 120, 6, "", ""},
    {"yuv444p16_odd", "YV24", 16, 175, 119, 6, "", ""},
    {"yuv422p10_settings", "YV16", 10, 176, 120, 6, ", a=3, b=9, c=1, j=0, vertical_b=10, horizontal=10, check=true",
     "--a 3 --b 9 --c 1 --j 0 --vertical-b 10 --horizontal 10 --check"},
    {"yuv420p16_switches", "YV12", 16, 176, 120, 6, ", vertical_pass=false, horizontal_pass=false, scene_change=false",
     "--no-vertical --no-horizontal --no-scene-change"},
    {"frames_1", "YV12", 8, 176, 120, 1, "", ""},
    {"frames_2", "YV12", 8, 176, 120, 2, "", ""},
    {"frames_3", "YUY2", 8, 176, 120, 3, "", ""},
    {"frames_4", "YV12", 8, 176, 120, 4, "", ""},
    {"frames_5", "YV12", 8, 176, 120, 5, "", ""},
};

void PrintTo(const same_bytes_case& c, std::ostream* os) { *os << c.name; }

// A Y4M stream of the raw frames, for the command.
bytes y4m_of(const same_bytes_case& c, const bytes& raw)
{
    const std::string header = "YUV4MPEG2 W" + std::to_string(c.w) + " H" + std::to_string(c.h) +
                               " F30000:1001 Ip A0:0 " + y4m_colour_space(c) + "\n";
    const size_t frame = raw.size() / static_cast<size_t>(c.frames);
    bytes y4m(header.begin(), header.end());
    for (int i = 0; i < c.frames; ++i) {
        static const std::string line = "FRAME\n";
        y4m.insert(y4m.end(), line.begin(), line.end());
        y4m.insert(y4m.end(), raw.begin() + i * frame, raw.begin() + (i + 1) * frame);
    }
    return y4m;
}

// The frames of a Y4M stream with plain FRAME lines, without the header and those lines.
bytes frames_of(const bytes& y4m, int frames)
{
    const auto header_end = std::find(y4m.begin(), y4m.end(), '\n');
    if (header_end == y4m.end() || frames < 1) return bytes();
    const size_t rest = static_cast<size_t>(y4m.end() - header_end - 1);
    const size_t frame = rest / static_cast<size_t>(frames) - 6;
    bytes out;
    for (int i = 0; i < frames; ++i) {
        const auto at = header_end + 1 + i * (frame + 6) + 6;
        out.insert(out.end(), at, at + static_cast<std::ptrdiff_t>(frame));
    }
    return out;
}

class same_bytes : public ::testing::TestWithParam<same_bytes_case> {};

TEST_P(same_bytes, as_the_command_on_the_same_frames)
{
    REQUIRE_AVISYNTH();
    const same_bytes_case& c = GetParam();
    const std::string dir = test_dir();
    // avs2yuv writes planes: a YUY2 clip is unpacked to 4:2:2 for it, which gives the same samples.
    const std::string layout = c.layout;
    const std::string planar = layout == "YUY2" ? ".ConvertToYV16()" : "";
    const std::string clip = "src = TestClip(demo, \"" + layout + "\", " + std::to_string(c.bits) + ", " +
                             std::to_string(c.w) + ", " + std::to_string(c.h) + ", " + std::to_string(c.frames) + ")\n";
    const std::string args = std::string(c.quillfen_args).substr(c.quillfen_args[0] == ',' ? 2 : 0);
    const std::string input_body = clip + "src" + planar + "\n";
    const std::string plugin_body = clip + "src.Quillfen(" + args + ")" + planar + "\n";
    const bool yv411 = layout == "YV411";
    const bytes input = yv411 ? yv411_output(dir, "input", input_body, c.frames)
                              : raw_output(dir, "input.avs", input_body);
    ASSERT_FALSE(input.empty());
    const bytes plugin = yv411 ? yv411_output(dir, "quillfen", plugin_body, c.frames)
                               : raw_output(dir, "quillfen.avs", plugin_body);
    const bytes input_y4m = y4m_of(c, input);
    std::ofstream(dir + "/input.y4m", std::ios::binary)
        .write(reinterpret_cast<const char*>(input_y4m.data()), static_cast<std::streamsize>(input_y4m.size()));
    const command_result r = run(dir, std::string(QF_QUILLFEN) + " -q " + c.command_args + " " +
                                          quoted(dir + "/input.y4m") + " " + quoted(dir + "/command.y4m"));
    ASSERT_EQ(r.status, 0) << r.output;
    const bytes command = frames_of(read_file(dir + "/command.y4m"), c.frames);
    // A clip of one frame has no neighbours that tell dots from detail: it comes out as it went in.
    if (c.frames > 1) {
        EXPECT_TRUE(command != input) << "the filter changed nothing: the clip shows it nothing to do";
    }
    EXPECT_EQ(plugin.size(), command.size());
    EXPECT_TRUE(plugin == command) << "the plug-in's output differs from the command's";
}

INSTANTIATE_TEST_SUITE_P(cases, same_bytes, ::testing::ValuesIn(same_bytes_cases),
                         [](const ::testing::TestParamInfo<same_bytes_case>& info) {
                             return std::string(info.param.name);
                         });

// ---- any order of requests, any number of threads ----------------------------------------------------

TEST(requests, in_any_order_and_prefetch_give_the_bytes_of_a_sequential_run)
{
    REQUIRE_AVISYNTH();
    const std::string dir = test_dir();
    constexpr int frames = 20;
    constexpr size_t frame_size = 176 * 120 * 3 / 2;
    const std::string clip = "out = TestClip(demo, \"YV12\", 8, 176, 120, " + std::to_string(frames) +
                             ").Quillfen(check=true)\n";
    const bytes sequential = raw_output(dir, "sequential.avs", clip + "out\n");
    ASSERT_EQ(sequential.size(), frames * frame_size);

    std::vector<int> forward(frames);
    for (int i = 0; i < frames; ++i) forward[i] = i;
    std::vector<int> reverse(forward.rbegin(), forward.rend());
    std::vector<int> shuffled = forward;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(21));
    const struct {
        const char* name;
        const std::vector<int>* order;
        const char* clip;  // the script's clip in that order
    } orders[] = {{"forward", &forward, "out"}, {"reverse", &reverse, "out.Reverse()"}, {"shuffled", &shuffled, ""}};
    for (const auto& order : orders) {
        std::string in_order = order.clip;
        if (in_order.empty()) {
            for (int k : *order.order)
                in_order += (in_order.empty() ? "" : " + ") + ("out.Trim(" + std::to_string(k) + ", -1)");
        }
        for (int threads : {1, 4, 8}) {
            const std::string name = std::string(order.name) + "_" + std::to_string(threads) + ".avs";
            const bytes got = raw_output(dir, name, clip + in_order + "\nPrefetch(" + std::to_string(threads) + ")\n");
            expect_frames_in_order(got, sequential, *order.order, frame_size, name);
        }
    }
}

// ---- what passes through ---------------------------------------------------------------------------

TEST(passes_through, frame_properties_and_parity)
{
    REQUIRE_AVISYNTH();
    const std::string dir = test_dir();
    // The source numbers its frames in a property; each output frame must carry its own.
    const bytes out = raw_output(dir, "properties.avs",
                                 "tff = TestClip(demo, \"YV12\", 8, 64, 48, 6).AssumeTFF().Quillfen()\n"
                                 "bff = TestClip(demo, \"YV12\", 8, 64, 48, 6).AssumeBFF().Quillfen()\n"
                                 "Assert(tff.GetParity(0) && !bff.GetParity(0), \"the field order was lost\")\n"
                                 "QuillfenTestProps(tff)\n");
    EXPECT_EQ(out.size(), 6u * 64 * 48 * 3 / 2);
}

TEST(passes_through, audio_byte_for_byte)
{
    REQUIRE_AVISYNTH();
    const std::string dir = test_dir();
    raw_output(dir, "audio.avs",
               "src = AudioDub(TestClip(demo, \"YUY2\", 8, 64, 48, 6), Tone(length=0.2, frequency=441, "
               "samplerate=48000, channels=2, type=\"Sine\", level=0.5))\n"
               "QuillfenTestAudio(src, \"" +
                   dir +
                   "/in.pcm\")\n"
                   "QuillfenTestAudio(src.Quillfen(), \"" +
                   dir + "/out.pcm\")\n");
    const bytes in = read_file(dir + "/in.pcm");
    const bytes out = read_file(dir + "/out.pcm");
    ASSERT_GT(in.size(), 1000u);
    EXPECT_NE(std::count(in.begin(), in.end(), 0), static_cast<std::ptrdiff_t>(in.size())) << "silence tests nothing";
    EXPECT_TRUE(in == out) << "the audio changed";
}

// A frame of the clip that cannot be read fails the frames that need it with the source's message,
// and none of them comes out.
TEST(errors, a_source_frame_that_cannot_be_read_is_reported)
{
    REQUIRE_AVISYNTH();
    const std::string dir = test_dir();
    const std::string script = write_script(
        dir, "broken.avs", "QuillfenTestBroken(TestClip(demo, \"YV12\", 8, 64, 48, 6), 3).Quillfen().Trim(1, -1)\n");
    const command_result r = run(dir, avs2yuv() + " -raw " + quoted(script) + " -o " + quoted(dir + "/out.raw"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("Quillfen: frame 3 of its clip could not be read: QuillfenTestBroken: this frame cannot be "
                            "read"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(read_file(dir + "/out.raw").empty()) << "no frame may come out without its neighbours";
}

// ---- refusals --------------------------------------------------------------------------------------------

struct refusal_case {
    const char* name;
    const char* call;     // the script's last line
    const char* message;  // what the error must say
};

const refusal_case refusal_cases[] = {
    {"float", "BlankClip(pixel_type=\"YUV444PS\", width=64, height=48).Quillfen()",
     "Quillfen: float samples are not supported; convert the clip to integer samples of 8 to 16 bits first"},
    {"rgb", "BlankClip(pixel_type=\"RGB32\", width=64, height=48).Quillfen()",
     "Quillfen: RGB is not supported: the filter takes planar YUV 4:2:0, 4:2:2, 4:4:4 or Y (gray) with integer "
     "samples of 8 to 16 bits, YV411 or YUY2"},
    {"planar_rgb", "BlankClip(pixel_type=\"RGBP10\", width=64, height=48).Quillfen()",
     "Quillfen: RGB is not supported"},
    {"alpha", "BlankClip(pixel_type=\"YUVA420\", width=64, height=48).Quillfen()",
     "Quillfen: clips with an alpha plane are not supported (RemoveAlphaPlane() first)"},
    {"field_based", "BlankClip(pixel_type=\"YV12\", width=64, height=48).SeparateFields().Quillfen()",
     "Quillfen: the clip is field-based (after SeparateFields): filter the woven frames, Weave() first"},
    {"too_wide", "BlankClip(pixel_type=\"YV12\", width=722, height=480).Quillfen()",
     "Quillfen: frames of 722 x 480 are larger than the filter takes (720 x 480)"},
    {"too_high", "BlankClip(pixel_type=\"Y16\", width=720, height=482).Quillfen()",
     "Quillfen: frames of 720 x 482 are larger than the filter takes (720 x 480)"},
    // The limit, and the crop in a script's words: centred, an even number of lines off the top.
    {"too_large", "BlankClip(pixel_type=\"YUV422P10\", width=736, height=496).Quillfen()",
     "Quillfen: frames of 736 x 496 are larger than the filter takes (720 x 480): crop them first, taking an even "
     "number of lines off the top to keep the field order, e.g. Crop(8, 8, 720, 480)\n"},
    {"high_definition", "BlankClip(pixel_type=\"YUV422P10\", width=1440, height=1080).Quillfen()",
     "Quillfen: frames of 1440 x 1080 are not NTSC standard definition: the filter is made for composite captures "
     "of 720 x 480 or smaller; filter the capture at its own size, before it is scaled up\n"},
    {"setting_high", "BlankClip(pixel_type=\"YV12\", width=64, height=48).Quillfen(a=11)",
     "Quillfen: a must be 0 to 10, not 11"},
    {"setting_low", "BlankClip(pixel_type=\"YV12\", width=64, height=48).Quillfen(scene_change_count=-1)",
     "Quillfen: scene_change_count must be 0 to 10, not -1"},
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(refusal, at_creation_with_its_message)
{
    REQUIRE_AVISYNTH();
    const refusal_case& c = GetParam();
    const std::string dir = test_dir();
    const std::string script = write_script(dir, "refused.avs", std::string(c.call) + "\n");
    const command_result r = run(dir, avs2yuv() + " -raw " + quoted(script) + " -o " + quoted(dir + "/out.raw"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << "expected: " << c.message << "\ngot:\n" << r.output;
    EXPECT_TRUE(read_file(dir + "/out.raw").empty()) << "no frame may come out of a refused clip";
}

INSTANTIATE_TEST_SUITE_P(cases, refusal, ::testing::ValuesIn(refusal_cases),
                         [](const ::testing::TestParamInfo<refusal_case>& info) {
                             return std::string(info.param.name);
                         });

// ---- the Windows plug-ins under wine ------------------------------------------------------------------

// The loader's report on build_dir's quillfen_avisynth.dll (the build folder of a Windows preset):
// its one export entry, Windows' own DLLs and avisynth.dll as its imports, and Quillfen registered
// with its parameters.
void check_windows_dll(const std::string& build_dir, const std::string& entry)
{
    const std::string dir = test_dir();
    const command_result r = run(dir, env_or("QUILLFEN_WINE", "wine") + " " +
                                          quoted(build_dir + "/tests/avisynth/avisynth_plugin_loader.exe") + " " +
                                          quoted(build_dir + "/avisynth/quillfen_avisynth.dll"));
    ASSERT_EQ(r.status, 0) << r.output;
    std::set<std::string> exports;
    std::vector<std::string> imports;
    std::vector<std::string> calls;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("export ", 0) == 0) exports.insert(line.substr(7));
        if (line.rfind("import ", 0) == 0) imports.push_back(line.substr(7));
        if (line.rfind("add_function ", 0) == 0 || line.rfind("init returned ", 0) == 0) calls.push_back(line);
    }
    EXPECT_EQ(exports, std::set<std::string>{entry}) << r.output;
    EXPECT_NE(r.output.find("exported functions 1"), std::string::npos) << r.output;
    // Windows' own DLLs and the interface's: no runtime DLL of the compiler (libstdc++, libgcc).
    const std::set<std::string> allowed = {"kernel32.dll", "msvcrt.dll", "user32.dll",
                                           "advapi32.dll", "ntdll.dll",  "avisynth.dll"};
    EXPECT_FALSE(imports.empty()) << r.output;
    for (std::string dll : imports) {
        std::transform(dll.begin(), dll.end(), dll.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        EXPECT_TRUE(allowed.count(dll) == 1 || dll.rfind("api-ms-win-", 0) == 0) << "imports " << dll;
    }
    const std::vector<std::string> expected = {
        "add_function Quillfen|c[a]i[b]i[c]i[j]i[vertical_a]i[vertical_b]i[horizontal]i[scene_change_count]i"
        "[vertical_pass]b[horizontal_pass]b[scene_change]b[check]b|apply",
        "init returned Quillfen dot-crawl reduction",
    };
    EXPECT_EQ(calls, expected) << r.output;
}

// tools/run-win64-tests.sh builds the 64-bit DLL and the loader (preset win64), sets
// QUILLFEN_WIN64_TESTS=1 and runs this; tools/run-windows-tests.sh does the same for the 32-bit one
// (preset win32, QUILLFEN_WINDOWS_TESTS=1). Elsewhere they report themselves skipped.
// A user who installed the plug-in where AviSynth+ autoloads it (~/.local/lib/avisynth), beside other
// files, runs the tests of a newer build: the tests must see only the plug-in under test.
TEST(installed_copy, in_the_user_autoload_folder_does_not_reach_the_tests)
{
    REQUIRE_AVISYNTH();
    const std::string dir = test_dir();
    const std::string installed = dir + "/home/.local/lib/avisynth";
    fs::create_directories(installed);
    fs::copy_file(QF_PLUGIN, installed + "/" + fs::path(QF_PLUGIN).filename().string());
    std::ofstream(installed + "/libbroken.so") << "not a plug-in\n";
    const std::string script =
        write_script(dir, "installed.avs", "TestClip(demo, \"YV12\", 8, 64, 32, 3).Quillfen()\n");
    const std::string user = "env HOME=" + quoted(dir + "/home") + " ";

    // The fixture shows the fault: as the user's home stands, its autoload folder is loaded first.
    const command_result clash =
        run(dir, user + configured_avs2yuv() + " -raw " + quoted(script) + " -o " + quoted(dir + "/clash.raw"));
    EXPECT_NE(clash.status, 0) << clash.output;
    EXPECT_NE(clash.output.find("libbroken.so"), std::string::npos) << clash.output;

    const command_result r = run(dir, avs2yuv() + " -raw " + quoted(script) + " -o " + quoted(dir + "/out.raw"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(read_file(dir + "/out.raw").empty());
}

TEST(windows_dll, win64_registers_quillfen_exports_only_the_entry_point)
{
    if (env_or("QUILLFEN_WIN64_TESTS", "") != "1")
        GTEST_SKIP() << "the 64-bit Windows plug-in is checked by tools/run-win64-tests.sh, which builds it and sets "
                        "QUILLFEN_WIN64_TESTS=1";
    check_windows_dll(env_or("QUILLFEN_WIN64_DIR", QF_DEFAULT_WIN64_DIR), "avisynth_c_plugin_init");
}

TEST(windows_dll, win32_registers_quillfen_exports_only_the_entry_point)
{
    if (env_or("QUILLFEN_WINDOWS_TESTS", "") != "1")
        GTEST_SKIP() << "the 32-bit Windows plug-in is checked by tools/run-windows-tests.sh, which builds it and "
                        "sets QUILLFEN_WINDOWS_TESTS=1";
    check_windows_dll(env_or("QUILLFEN_WIN32_DIR", QF_DEFAULT_WIN32_DIR), "avisynth_c_plugin_init@4");
}

}  // namespace

// The VapourSynth plug-in as scripts use it, through vspipe: the same bytes as the command on the
// same frames for every layout and depth, with any order of requests and any number of threads;
// frame properties kept; and a clear refusal of every clip or setting it cannot take.
//
// Where the plug-in was not built (no VapourSynth headers when the build was configured) or vspipe
// cannot run a script, the tests say so and skip.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/script_runs.h"

namespace {

namespace fs = std::filesystem;
using namespace script_runs;

// vspipe as a user's configuration leaves it: plug-ins autoloaded from the user's and the system's
// folders, where an installed copy of this plug-in may already sit.
std::string configured_vspipe() { return script_client(QF_VSPIPE_PREFIX, "QUILLFEN_VSPIPE", "vspipe"); }

// vspipe for the tests: with a configuration of their own that autoloads nothing, so a copy of the
// plug-in installed where VapourSynth loads it by itself cannot collide with the one under test;
// and with the sanitizers' runtimes loaded first where the plug-in is built with them.
std::string vspipe()
{
    return "env VAPOURSYNTH_CONF_PATH=" + quoted(std::string(QF_SCRIPTS_DIR) + "/no-autoload.conf") + " " +
           configured_vspipe();
}

std::string test_dir() { return script_runs::test_dir(QF_WORK_DIR); }

// Why these tests cannot run here, or empty when they can.
std::string missing_vapoursynth()
{
    if (std::string(QF_PLUGIN).empty())
        return "the plug-in was not built: VapourSynth's headers were not found when this build was configured "
               "(build VapourSynth with ../shared/tools/build-vapoursynth.sh PREFIX and use the environment it "
               "prints, or set QUILLFEN_VAPOURSYNTH_INCLUDE)";
    static const std::string problem = client_problem(
        QF_WORK_DIR, ".vpy", "import vapoursynth as vs\nvs.core.std.BlankClip(length=1).set_output()\n",
        [](const std::string& script) { return vspipe() + " --info " + quoted(script) + " -"; },
        "vspipe cannot run a script here (is VapourSynth's environment set? ../shared/tools/build-vapoursynth.sh "
        "PREFIX prints it)");
    return problem;
}

#define REQUIRE_VAPOURSYNTH()                                                   \
    do {                                                                        \
        const std::string why = missing_vapoursynth();                          \
        if (!why.empty()) GTEST_SKIP() << "VapourSynth tests skipped: " << why; \
    } while (false)

// A script: the test clips and the plug-in at hand, then body.
std::string write_script(const std::string& dir, const std::string& name, const std::string& body)
{
    const std::string path = dir + "/" + name;
    std::ofstream(path) << "import sys\n"
                        << "sys.path.insert(0, " << quoted(QF_SCRIPTS_DIR) << ")\n"
                        << "import vapoursynth as vs\n"
                        << "from test_clips import core, test_clip\n"
                        << "core.std.LoadPlugin(" << quoted(QF_PLUGIN) << ")\n"
                        << "core.std.LoadPlugin(" << quoted(QF_TEST_SOURCE) << ")\n"
                        << "demo = " << quoted(QF_DEMO_CLIP) << "\n"
                        << body;
    return path;
}

// The script's output clip as vspipe writes it (Y4M where container is "y4m", raw planes for "").
bytes vspipe_output(const std::string& dir, const std::string& name, const std::string& body,
                    const std::string& container = "y4m")
{
    const std::string script = write_script(dir, name, body);
    const std::string out = dir + "/" + name + (container.empty() ? ".raw" : ".y4m");
    const std::string args = container.empty() ? "" : " -c " + container;
    const command_result r = run(dir, vspipe() + args + " " + quoted(script) + " " + quoted(out));
    EXPECT_EQ(r.status, 0) << name << ":\n" << r.output;
    return read_file(out);
}

// What the plug-in registers: scripts rely on these names.
const char* const plugin_identity = "org.quillfen.quillfen|quillfen|Quillfen dot-crawl reduction";
const char* const reduce_signature =
    "clip:vnode;a:int:opt;b:int:opt;c:int:opt;j:int:opt;vertical_a:int:opt;vertical_b:int:opt;horizontal:int:opt;"
    "scene_change_count:int:opt;vertical_pass:int:opt;horizontal_pass:int:opt;scene_change:int:opt;check:int:opt;";

TEST(registration, names_the_namespace_and_reduce_with_its_parameters)
{
    REQUIRE_VAPOURSYNTH();
    const std::string dir = test_dir();
    const std::string script = write_script(dir, "registration.vpy",
                                            "p = core.quillfen\n"
                                            "sys.stderr.write(f'plugin {p.identifier}|{p.namespace}|{p.name}\\n')\n"
                                            "sys.stderr.write(f'functions {[f.name for f in p.functions()]}\\n')\n"
                                            "sys.stderr.write(f'signature {p.Reduce.signature}\\n')\n"
                                            "core.std.BlankClip(length=1).set_output()\n");
    const command_result r = run(dir, vspipe() + " --info " + quoted(script) + " -");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(std::string("plugin ") + plugin_identity + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("functions ['Reduce']\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(std::string("signature ") + reduce_signature + "\n"), std::string::npos) << r.output;
}

// ---- the same bytes as the command ---------------------------------------------------------------

struct same_bytes_case {
    const char* name;
    const char* format;  // the clip's VapourSynth format, as the script names it
    int w;
    int h;
    int frames;
    const char* reduce_args;   // Reduce's arguments after the clip
    const char* command_args;  // the same settings for quillfen
};

// Every layout at 8, 10 and 16 bits with the defaults; odd sizes where the layout allows them; the
// settings and switches away from their defaults; and clips of one to five frames.
const same_bytes_case same_bytes_cases[] = {
    {"yuv420p8", "vs.YUV420P8", 176, 120, 6, "", ""},
    {"yuv422p8", "vs.YUV422P8", 176, 120, 6, "", ""},
    {"yuv444p8", "vs.YUV444P8", 176, 120, 6, "", ""},
    {"yuv411p8", "vs.YUV411P8", 176, 120, 6, "", ""},
    {"gray8", "vs.GRAY8", 176, 120, 6, "", ""},
    {"yuv444p8_odd", "vs.YUV444P8", 175, 119, 6, "", ""},
    {"gray8_odd", "vs.GRAY8", 173, 117, 6, "", ""},
    {"yuv420p8_settings", "vs.YUV420P8", 176, 120, 6,
     ", a=8, b=2, c=7, j=3, vertical_a=9, vertical_b=1, horizontal=0, scene_change_count=10",
     "--a 8 --b 2 --c 7 --j 3 --vertical-a 9 --vertical-b 1 --horizontal 0 --scene-change-count 10"},
    {"yuv420p8_switches", "vs.YUV420P8", 176, 120, 6, ", vertical_pass=0, scene_change=0, check=1",
     "--no-vertical --no-scene-change --check"},
    {"yuv422p8_no_horizontal", "vs.YUV422P8", 176, 120, 6, ", horizontal_pass=0, a=0, j=10",
     "--no-horizontal --a 0 --j 10"},
    {"yuv420p10", "vs.YUV420P10", 176, 120, 6, "", ""},
    {"yuv422p10", "vs.YUV422P10", 176, 120, 6, "", ""},
    {"yuv444p10", "vs.YUV444P10", 176, 120, 6, "", ""},
    {"yuv411p10", "core.query_video_format(vs.YUV, vs.INTEGER, 10, 2, 0).id", 176, 120, 6, "", ""},
    {"gray10", "vs.GRAY10", 176, 120, 6, "", ""},
    {"yuv420p16", "vs.YUV420P16", 176, 120, 6, "", ""},
    {"yuv422p16", "vs.YUV422P16", 176, 120, 6, "", ""},
    {"yuv444p16", "vs.YUV444P16", 176, 120, 6, "", ""},
    {"yuv411p16", "core.query_video_format(vs.YUV, vs.INTEGER, 16, 2, 0).id", 176, 120, 6, "", ""},
    {"gray16", "vs.GRAY16", 176, 120, 6, "", ""},
    {"yuv444p16_odd", "vs.YUV444P16", 175, 119, 6, "", ""},
    {"gray10_odd", "vs.GRAY10", 173, 117, 6, "", ""},
    {"yuv422p10_settings", "vs.YUV422P10", 176, 120, 6, ", a=3, b=9, c=1, j=0, vertical_b=10, horizontal=10, check=1",
     "--a 3 --b 9 --c 1 --j 0 --vertical-b 10 --horizontal 10 --check"},
    {"yuv420p16_switches", "vs.YUV420P16", 176, 120, 6, ", vertical_pass=0, horizontal_pass=0, scene_change=0",
     "--no-vertical --no-horizontal --no-scene-change"},
    {"frames_1", "vs.YUV420P8", 176, 120, 1, "", ""},
    {"frames_2", "vs.YUV420P8", 176, 120, 2, "", ""},
    {"frames_3", "vs.YUV420P8", 176, 120, 3, "", ""},
    {"frames_4", "vs.YUV420P8", 176, 120, 4, "", ""},
    {"frames_5", "vs.YUV420P8", 176, 120, 5, "", ""},
};

void PrintTo(const same_bytes_case& c, std::ostream* os) { *os << c.name; }

class same_bytes : public ::testing::TestWithParam<same_bytes_case> {};

TEST_P(same_bytes, as_the_command_on_the_same_frames)
{
    REQUIRE_VAPOURSYNTH();
    const same_bytes_case& c = GetParam();
    const std::string dir = test_dir();
    const std::string clip = std::string("src = test_clip(demo, ") + c.format + ", " + std::to_string(c.w) + ", " +
                             std::to_string(c.h) + ", " + std::to_string(c.frames) + ")\n";
    const bytes input = vspipe_output(dir, "input.vpy", clip + "src.set_output()\n");
    ASSERT_FALSE(input.empty());
    const bytes plugin =
        vspipe_output(dir, "reduce.vpy", clip + "core.quillfen.Reduce(src" + c.reduce_args + ").set_output()\n");
    const command_result r = run(dir, std::string(QF_QUILLFEN) + " -q " + c.command_args + " " +
                                          quoted(dir + "/input.vpy.y4m") + " " + quoted(dir + "/command.y4m"));
    ASSERT_EQ(r.status, 0) << r.output;
    const bytes command = read_file(dir + "/command.y4m");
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

TEST(requests, in_any_order_and_threads_give_the_bytes_of_a_sequential_run)
{
    REQUIRE_VAPOURSYNTH();
    const std::string dir = test_dir();
    constexpr int frames = 20;
    constexpr size_t frame_size = 176 * 120 * 3 / 2;
    const std::string clip = "src = test_clip(demo, vs.YUV420P8, 176, 120, " + std::to_string(frames) +
                             ")\n"
                             "out = core.quillfen.Reduce(src, check=1)\n";
    const bytes sequential =
        vspipe_output(dir, "sequential.vpy", "core.num_threads = 1\n" + clip + "out.set_output()\n", "");
    ASSERT_EQ(sequential.size(), frames * frame_size);

    std::vector<int> reverse(frames);
    for (int i = 0; i < frames; ++i) reverse[i] = frames - 1 - i;
    std::vector<int> shuffled = reverse;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(21));
    const struct {
        const char* name;
        const std::vector<int>* order;
    } orders[] = {{"reverse", &reverse}, {"shuffled", &shuffled}};
    for (const auto& order : orders) {
        for (int threads : {1, 8}) {
            std::string list;
            for (int k : *order.order) list += std::to_string(k) + ", ";
            const std::string name = std::string(order.name) + "_" + std::to_string(threads) + ".vpy";
            // Splice asks for its frames in output order, so out's frames are requested in this one.
            const bytes got = vspipe_output(dir, name,
                                            "core.num_threads = " + std::to_string(threads) + "\n" + clip +
                                                "core.std.Splice([out[k] for k in [" + list + "]]).set_output()\n",
                                            "");
            expect_frames_in_order(got, sequential, *order.order, frame_size, name);
        }
    }
}

// ---- frame properties ----------------------------------------------------------------------------------

TEST(properties, of_frame_n_are_on_output_frame_n)
{
    REQUIRE_VAPOURSYNTH();
    const std::string dir = test_dir();
    const bytes out = vspipe_output(dir, "properties.vpy",
                                    "src = test_clip(demo, vs.YUV420P8, 64, 48, 6)\n"
                                    "def mark(n, f):\n"
                                    "    f = f.copy()\n"
                                    "    f.props['QuillfenProbe'] = 100 + n\n"
                                    "    f.props['_FieldBased'] = 2\n"
                                    "    return f\n"
                                    "src = core.std.ModifyFrame(src, src, mark)\n"
                                    "out = core.quillfen.Reduce(src)\n"
                                    "for n in range(len(out)):\n"
                                    "    p = out.get_frame(n).props\n"
                                    "    if p.get('QuillfenProbe') != 100 + n or p.get('_FieldBased') != 2:\n"
                                    "        raise RuntimeError(f'frame {n} came out with {dict(p)}')\n"
                                    "out.set_output()\n");
    EXPECT_FALSE(out.empty());
}

// ---- refusals --------------------------------------------------------------------------------------------

struct refusal_case {
    const char* name;
    const char* call;     // the script's last line
    const char* message;  // what the error must say
};

const refusal_case refusal_cases[] = {
    {"float", "core.quillfen.Reduce(core.std.BlankClip(format=vs.YUV444PS, width=64, height=48))",
     "Reduce: float samples are not supported; convert the clip to integer samples of 8 to 16 bits first"},
    {"variable_format",
     "core.quillfen.Reduce(core.std.Splice([core.std.BlankClip(format=vs.YUV420P8, width=64, height=48),"
     " core.std.BlankClip(format=vs.YUV444P8, width=64, height=48)], mismatch=True))",
     "Reduce: the clip's format and frame size must not change from frame to frame"},
    {"variable_size",
     "core.quillfen.Reduce(core.std.Splice([core.std.BlankClip(format=vs.YUV420P8, width=64, height=48),"
     " core.std.BlankClip(format=vs.YUV420P8, width=96, height=48)], mismatch=True))",
     "Reduce: the clip's format and frame size must not change from frame to frame"},
    {"too_wide", "core.quillfen.Reduce(core.std.BlankClip(format=vs.YUV420P8, width=722, height=480))",
     "Reduce: frames of 722 x 480 are larger than the filter takes (720 x 480)"},
    {"too_high", "core.quillfen.Reduce(core.std.BlankClip(format=vs.GRAY16, width=720, height=482))",
     "Reduce: frames of 720 x 482 are larger than the filter takes (720 x 480)"},
    // The limit, and the crop in a script's words: centred, an even number of lines off the top.
    {"too_large", "core.quillfen.Reduce(core.std.BlankClip(format=vs.YUV422P10, width=736, height=496))",
     "Reduce: frames of 736 x 496 are larger than the filter takes (720 x 480): crop them first, taking an even "
     "number of lines off the top to keep the field order, e.g. "
     "core.std.CropAbs(clip, width=720, height=480, left=8, top=8)\n"},
    {"high_definition", "core.quillfen.Reduce(core.std.BlankClip(format=vs.YUV422P10, width=1440, height=1080))",
     "Reduce: frames of 1440 x 1080 are not NTSC standard definition: the filter is made for composite captures of "
     "720 x 480 or smaller; filter the capture at its own size, before it is scaled up\n"},
    {"rgb", "core.quillfen.Reduce(core.std.BlankClip(format=vs.RGB24, width=64, height=48))",
     "Reduce: RGB24 is not supported: the filter takes YUV 4:2:0, 4:2:2, 4:4:4 or 4:1:1, or GRAY, with integer "
     "samples of 8 to 16 bits"},
    {"yuv410", "core.quillfen.Reduce(core.std.BlankClip(format=vs.YUV410P8, width=64, height=48))",
     "Reduce: YUV410P8 is not supported"},
    {"yuv440", "core.quillfen.Reduce(core.std.BlankClip(format=vs.YUV440P8, width=64, height=48))",
     "Reduce: YUV440P8 is not supported"},
    {"setting_high", "core.quillfen.Reduce(core.std.BlankClip(format=vs.YUV420P8, width=64, height=48), a=11)",
     "Reduce: a must be 0 to 10, not 11"},
    {"setting_low",
     "core.quillfen.Reduce(core.std.BlankClip(format=vs.YUV420P8, width=64, height=48), scene_change_count=-1)",
     "Reduce: scene_change_count must be 0 to 10, not -1"},
    {"setting_huge", "core.quillfen.Reduce(core.std.BlankClip(format=vs.YUV420P8, width=64, height=48), j=4294967301)",
     "Reduce: j must be 0 to 10, not 4294967301"},
    {"switch", "core.quillfen.Reduce(core.std.BlankClip(format=vs.YUV420P8, width=64, height=48), check=2)",
     "Reduce: check must be 0 or 1, not 2"},
    {"switch_negative",
     "core.quillfen.Reduce(core.std.BlankClip(format=vs.YUV420P8, width=64, height=48), vertical_pass=-1)",
     "Reduce: vertical_pass must be 0 or 1, not -1"},
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(refusal, at_creation_with_its_message)
{
    REQUIRE_VAPOURSYNTH();
    const refusal_case& c = GetParam();
    const std::string dir = test_dir();
    const std::string script = write_script(dir, "refused.vpy", std::string(c.call) + ".set_output()\n");
    const command_result r = run(dir, vspipe() + " -c y4m " + quoted(script) + " " + quoted(dir + "/out.y4m"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << "expected: " << c.message << "\ngot:\n" << r.output;
    EXPECT_TRUE(read_file(dir + "/out.y4m").empty()) << "no frame may come out of a refused clip";
}

INSTANTIATE_TEST_SUITE_P(cases, refusal, ::testing::ValuesIn(refusal_cases),
                         [](const ::testing::TestParamInfo<refusal_case>& info) {
                             return std::string(info.param.name);
                         });

// ---- an installed copy ---------------------------------------------------------------------------

// A user who installed the plug-in where VapourSynth autoloads it (the user's plug-in folder, or the
// system's) runs the tests of a newer build: VapourSynth refuses to load a second module of the same
// identifier, so the tests must not see the installed one.
TEST(installed_copy, in_the_autoload_folders_does_not_reach_the_tests)
{
    REQUIRE_VAPOURSYNTH();
    const std::string dir = test_dir();
    const std::string installed = dir + "/installed";
    fs::create_directories(installed);
    fs::copy_file(QF_PLUGIN, installed + "/" + fs::path(QF_PLUGIN).filename().string());
    fs::create_directories(dir + "/config/vapoursynth");
    std::ofstream(dir + "/config/vapoursynth/vapoursynth.conf")
        << "UserPluginDir=" << installed << "\nSystemPluginDir=" << installed << "\n";
    const std::string script = write_script(
        dir, "installed.vpy", "core.quillfen.Reduce(test_clip(demo, vs.YUV420P8, 64, 32, 3)).set_output()\n");
    const std::string user = "env XDG_CONFIG_HOME=" + quoted(dir + "/config") + " ";

    // The fixture shows the fault: as the user's configuration stands, the build's copy is refused.
    const command_result clash = run(dir, user + configured_vspipe() + " --info " + quoted(script) + " -");
    EXPECT_NE(clash.status, 0) << clash.output;
    EXPECT_NE(clash.output.find("already loaded"), std::string::npos) << clash.output;

    const command_result r = run(dir, user + vspipe() + " -c y4m " + quoted(script) + " " + quoted(dir + "/out.y4m"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(read_file(dir + "/out.y4m").empty());
}

// The crop the refusal of a clip too large suggests, run in VapourSynth: it must be a crop that
// CropAbs takes for the clip's subsampling (4:1:1 crops start on a multiple of 4), and the cropped
// clip one that Reduce takes.
TEST(refusal, the_suggested_crop_runs_in_vapoursynth_and_fits)
{
    REQUIRE_VAPOURSYNTH();
    const std::string dir = test_dir();
    const struct {
        const char* format;
        int w, h;
    } clips[] = {{"YUV411P8", 724, 480},  {"YUV411P8", 732, 486}, {"YUV411P8", 744, 490}, {"YUV420P8", 768, 512},
                 {"YUV420P10", 722, 486}, {"YUV422P8", 726, 481}, {"YUV444P8", 725, 483}, {"GRAY8", 723, 575}};
    for (const auto& c : clips) {
        const std::string clip = std::string("clip = core.std.BlankClip(format=vs.") + c.format +
                                 ", width=" + std::to_string(c.w) + ", height=" + std::to_string(c.h) + ", length=3)\n";
        const std::string refused =
            write_script(dir, "too_large.vpy", clip + "core.quillfen.Reduce(clip).set_output()\n");
        const command_result r = run(dir, vspipe() + " --info " + quoted(refused) + " -");
        EXPECT_NE(r.status, 0) << c.format;
        const size_t at = r.output.find("core.std.CropAbs(");
        ASSERT_NE(at, std::string::npos) << c.format << " " << c.w << "x" << c.h << ":\n" << r.output;
        const std::string crop = r.output.substr(at, r.output.find(')', at) + 1 - at);
        const std::string fits =
            write_script(dir, "cropped.vpy", clip + "clip = " + crop + "\ncore.quillfen.Reduce(clip).set_output()\n");
        const command_result cropped = run(dir, vspipe() + " -c y4m " + quoted(fits) + " " + quoted(dir + "/out.y4m"));
        EXPECT_EQ(cropped.status, 0) << c.format << " " << c.w << "x" << c.h << ", " << crop << ":\n" << cropped.output;
        EXPECT_FALSE(read_file(dir + "/out.y4m").empty()) << crop;
    }
}

// ---- the 64-bit Windows plug-in under wine ----------------------------------------------------------

// tools/run-win64-tests.sh builds quillfen.dll and the loader (preset win64), sets
// QUILLFEN_WIN64_TESTS=1 and runs this; elsewhere it reports itself skipped.
// ---- a host with its own signals ----------------------------------------------------------------

// One thread of the host recovers from its own SIGFPE over and over while the core's 32 threads
// filter frames of Reduce and start its records: no signal may go astray.
TEST(threaded_host, keeps_its_own_sigfpe_while_records_start)
{
    REQUIRE_VAPOURSYNTH();
    if (std::string(QF_SIGNAL_HOST).empty()) GTEST_SKIP() << "the signal host is built on x86 only";
    const std::string dir = test_dir();
    const command_result r = run(dir, std::string(QF_SIGNAL_HOST) + " " + quoted(QF_PLUGIN));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("signals recovered"), std::string::npos) << r.output;
}

#define REQUIRE_WIN64_BUILD()                                                                                       \
    do {                                                                                                            \
        if (env_or("QUILLFEN_WIN64_TESTS", "") != "1")                                                              \
            GTEST_SKIP() << "the Windows plug-in is checked by tools/run-win64-tests.sh, which builds it and sets " \
                            "QUILLFEN_WIN64_TESTS=1";                                                               \
    } while (false)

// The stand-in host under wine64 that loads the 64-bit Windows plug-in, then the rest of its arguments.
std::string windows_loader(const std::string& args)
{
    const std::string win64 = env_or("QUILLFEN_WIN64_DIR", QF_DEFAULT_WIN64_DIR);
    return env_or("QUILLFEN_WINE", "wine") + " " + quoted(win64 + "/tests/vapoursynth/plugin_loader.exe") + " " +
           quoted(win64 + "/vapoursynth/quillfen.dll") + args;
}

TEST(windows_dll, registers_reduce_exports_only_the_entry_point_and_imports_only_system_dlls)
{
    REQUIRE_WIN64_BUILD();
    const std::string dir = test_dir();
    const command_result r = run(dir, windows_loader(""));
    ASSERT_EQ(r.status, 0) << r.output;
    std::set<std::string> exports;
    std::vector<std::string> imports;
    std::vector<std::string> calls;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("export ", 0) == 0) exports.insert(line.substr(7));
        if (line.rfind("import ", 0) == 0) imports.push_back(line.substr(7));
        if (line.rfind("configPlugin ", 0) == 0 || line.rfind("registerFunction ", 0) == 0) calls.push_back(line);
    }
    EXPECT_EQ(exports, std::set<std::string>{"VapourSynthPluginInit2"}) << r.output;
    EXPECT_NE(r.output.find("exported functions 1"), std::string::npos) << r.output;
    // Windows' own DLLs only: no runtime DLL of the compiler (libstdc++, libgcc, winpthread).
    const std::set<std::string> system_dlls = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll"};
    EXPECT_FALSE(imports.empty()) << r.output;
    for (std::string dll : imports) {
        std::transform(dll.begin(), dll.end(), dll.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        EXPECT_TRUE(system_dlls.count(dll) == 1 || dll.rfind("api-ms-win-", 0) == 0) << "imports " << dll;
    }
    const std::vector<std::string> expected = {
        std::string("configPlugin ") + plugin_identity + "|65536|262144|0",
        std::string("registerFunction Reduce|") + reduce_signature + "|clip:vnode;|create",
    };
    EXPECT_EQ(calls, expected) << r.output;
}

// The Windows plug-in filters frames: the stand-in host runs it on clips of every layout at 8 bits
// and deeper ones, and it gives the native command's bytes.
TEST(windows_dll, filters_frames_with_the_bytes_of_the_native_command)
{
    REQUIRE_WIN64_BUILD();
    REQUIRE_VAPOURSYNTH();
    const std::string dir = test_dir();
    const struct {
        const char* name;
        const char* format;
        const char* reduce_args;  // for the stand-in host: name=value ...
        const char* command_args;
    } cases[] = {
        {"yuv420p8", "vs.YUV420P8", "", ""},
        {"yuv422p8", "vs.YUV422P8", "", ""},
        {"yuv444p8", "vs.YUV444P8", "", ""},
        {"yuv411p8", "vs.YUV411P8", "", ""},
        {"gray8", "vs.GRAY8", "", ""},
        {"yuv420p10_settings", "vs.YUV420P10", " a=8 c=7 horizontal=0 scene_change=0 check=1",
         "--a 8 --c 7 --horizontal 0 --no-scene-change --check"},
        {"yuv444p16", "vs.YUV444P16", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const bytes input = vspipe_output(dir, name + ".vpy",
                                          std::string("test_clip(demo, ") + c.format + ", 176, 120, 5).set_output()\n");
        ASSERT_FALSE(input.empty());
        const std::string in = dir + "/" + name + ".vpy.y4m";
        const command_result native = run(dir, std::string(QF_QUILLFEN) + " -q " + c.command_args + " " + quoted(in) +
                                                   " " + quoted(dir + "/" + name + ".command.y4m"));
        ASSERT_EQ(native.status, 0) << native.output;
        const command_result dll =
            run(dir, windows_loader(" " + quoted(in) + " " + quoted(dir + "/" + name + ".dll.y4m") + c.reduce_args));
        ASSERT_EQ(dll.status, 0) << dll.output;
        const bytes command = read_file(dir + "/" + name + ".command.y4m");
        EXPECT_TRUE(command != input) << "the filter changed nothing";
        EXPECT_TRUE(read_file(dir + "/" + name + ".dll.y4m") == command)
            << "the DLL's frames differ from the command's";
    }
}

}  // namespace

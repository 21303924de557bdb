// A host that handles its own SIGFPE (as a JIT or a trapping maths library does) on one thread
// while a 32-thread VapourSynth core filters frames of quillfen.Reduce, whose records start on the
// core's workers: every one of the host's signals must reach the host's handler, and the process
// must survive. usage: signal_host PLUGIN; exit status 0 when it held, 1 with a line when it did
// not. libvapoursynth.so is opened at run time, as vspipe finds it.
#include <VapourSynth4.h>
#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tests/support/host_signals.h"

namespace {

[[noreturn]] void stop(const char* what, const char* detail = "")
{
    std::fprintf(stderr, "signal_host: %s%s\n", what, detail);
    std::exit(1);
}

struct requests {
    const VSAPI* vs = nullptr;
    std::mutex lock;
    std::condition_variable done;
    int left = 0;
    bool failed = false;
};

void VS_CC frame_done(void* user, const VSFrame* f, int, VSNode*, const char* error) noexcept
{
    requests& r = *static_cast<requests*>(user);
    r.vs->freeFrame(f);  // null is allowed
    std::lock_guard<std::mutex> g(r.lock);
    if (f == nullptr || error != nullptr) r.failed = true;
    if (--r.left == 0) r.done.notify_all();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) stop("usage: signal_host PLUGIN");
    void* lib = dlopen("libvapoursynth.so", RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) stop("cannot open libvapoursynth.so: ", dlerror());
    using get_api_fn = const VSAPI*(VS_CC*)(int);
    const auto get_api = reinterpret_cast<get_api_fn>(dlsym(lib, "getVapourSynthAPI"));
    const VSAPI* vs = get_api != nullptr ? get_api(VAPOURSYNTH_API_VERSION) : nullptr;
    if (vs == nullptr) stop("no VapourSynth API of this version");
    VSCore* core = vs->createCore(0);
    vs->setThreadCount(32, core);

    VSMap* args = vs->createMap();
    vs->mapSetData(args, "path", argv[1], -1, dtUtf8, maReplace);
    VSMap* got = vs->invoke(vs->getPluginByID("com.vapoursynth.std", core), "LoadPlugin", args);
    if (vs->mapGetError(got) != nullptr) stop("LoadPlugin: ", vs->mapGetError(got));
    vs->freeMap(got);
    vs->clearMap(args);
    constexpr int frames = 120;
    vs->mapSetInt(args, "width", 720, maReplace);
    vs->mapSetInt(args, "height", 480, maReplace);
    vs->mapSetInt(args, "format", pfYUV420P8, maReplace);
    vs->mapSetInt(args, "length", frames, maReplace);
    got = vs->invoke(vs->getPluginByID("com.vapoursynth.std", core), "BlankClip", args);
    if (vs->mapGetError(got) != nullptr) stop("BlankClip: ", vs->mapGetError(got));
    VSNode* blank = vs->mapGetNode(got, "clip", 0, nullptr);
    vs->freeMap(got);
    VSPlugin* quillfen = vs->getPluginByID("org.quillfen.quillfen", core);
    if (quillfen == nullptr) stop("the plug-in did not register");

    if (!install_host_fpe_handler(nullptr)) stop("cannot install a SIGFPE handler");
    std::atomic<bool> filtering{true};
    long recovered = 0;
    std::thread host([&] {
        sigjmp_buf here;
        host_recovery = &here;
        while (filtering.load()) {
            if (sigsetjmp(here, 1) == 0) {
                divide_by(0);
            } else {
                ++recovered;
            }
        }
        host_recovery = nullptr;
    });

    // Each round makes a new Reduce, whose records start afresh on the core's threads.
    for (int round = 0; round < 6; ++round) {
        vs->clearMap(args);
        vs->mapSetNode(args, "clip", blank, maReplace);
        got = vs->invoke(quillfen, "Reduce", args);
        if (vs->mapGetError(got) != nullptr) stop("Reduce: ", vs->mapGetError(got));
        VSNode* reduce = vs->mapGetNode(got, "clip", 0, nullptr);
        vs->freeMap(got);
        requests r;
        r.vs = vs;
        r.left = frames;
        for (int n = 0; n < frames; ++n) vs->getFrameAsync(n, reduce, frame_done, &r);
        std::unique_lock<std::mutex> g(r.lock);
        r.done.wait(g, [&] { return r.left == 0; });
        if (r.failed) stop("a frame failed");
        g.unlock();
        vs->freeNode(reduce);
    }
    filtering.store(false);
    host.join();

    struct sigaction now {};
    sigaction(SIGFPE, nullptr, &now);
    vs->freeNode(blank);
    vs->freeMap(args);
    vs->freeCore(core);
    if (now.sa_handler != host_fpe_handler) stop("the host's SIGFPE handler was replaced");
    if (recovered != host_signals.load()) stop("a SIGFPE went elsewhere");
    if (recovered == 0) stop("no SIGFPE was raised");
    std::printf("signal_host: %ld signals recovered while 6 x %d frames were filtered\n", recovered, frames);
    return 0;
}

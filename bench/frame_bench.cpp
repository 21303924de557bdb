// Frame benchmark: ms per frame and frames per second of the plain and the fast path through the
// core's entry on the demo clip (720 x 480, default settings), single-threaded (the fast path also
// with luma planes from the host, as the command and the frame-server plug-ins give them), the
// three wavelet passes and the fast pixel stages on their own.
//
//   build/<dir>/bench/frame_bench                       all of it
//   build/<dir>/bench/frame_bench --benchmark_filter=frame/
//
// Throughput of the command-line host with one thread and with its default workers, reading and
// writing Y4M through pipes, is tools/time-throughput.sh; by hand (the demo writes its input clip
// to quillfen-demo/input.y4m):
//   quillfen demo --frames 600
//   time (cat quillfen-demo/input.y4m | quillfen --threads 1 - - > /dev/null)
//   time (cat quillfen-demo/input.y4m | quillfen - - > /dev/null)
//   add --plain to either for the plain path
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "cli/demo_clip.h"
#include "cli/video_format.h"
#include "core/quillfen_core.h"
#include "passes/fast/d4_lanes.h"
#include "passes/fast/fast_passes.h"
#include "passes/passes.h"
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_fast.h"
#include "pipeline/pixel_kernels.h"
#include "state/filter_state.h"

namespace {

constexpr int clip_frames = 8;

// The demo clip in the host's pixels, each frame's lumas beside it as a plane of its own.
struct bench_clip {
    int w = 0, h = 0;
    std::vector<std::vector<PIXEL_YC>> frames;
    std::vector<std::vector<int16_t>> lumas;
};

bench_clip* the_clip = nullptr;

bench_clip& clip()
{
    if (the_clip == nullptr) {
        the_clip = new bench_clip;
        const demo_clip demo = make_demo_clip(clip_frames);
        the_clip->w = demo.w;
        the_clip->h = demo.h;
        video_format f;
        f.w = demo.w;
        f.h = demo.h;
        const conversion_context cx = conversion_context_for(cpu_best_set());
        for (const auto& data : demo.frames_420) {
            const size_t pixels = static_cast<size_t>(demo.w) * demo.h;
            std::vector<PIXEL_YC>& frame = the_clip->frames.emplace_back(pixels);
            std::vector<int16_t>& lumas = the_clip->lumas.emplace_back(pixels);
            frame_to_host(cx, f, data.data(), frame.data(), demo.w, lumas.data());
        }
    }
    return *the_clip;
}

// Frame n's window with the clip's images, and their lumas where the host gives them.
quillfen_window window_of(bench_clip& c, int n, bool luma_planes)
{
    quillfen_window w = window_for(n, static_cast<int32_t>(c.frames.size()));
    for (int32_t i = 0; i < window_slots; ++i) {
        const auto k = static_cast<size_t>(w.source[i]);
        w.image[i] = c.frames[k].data();
        w.luma[i] = luma_planes ? c.lumas[k].data() : nullptr;
    }
    return w;
}

// Whole frames through the core's entry, as every host calls it (the editor's adaptor adds only
// the reading of its records); the result goes to a picture of its own, and frames 2 to 5 take
// their turns.
void frame(benchmark::State& state, bool fast, bool luma_planes = false)
{
    bench_clip& c = clip();
    quillfen_start_options options(cpu_best_set());
    options.plain_passes = !fast;
    const quillfen_started started = quillfen_start(options);
    if (started.instance == nullptr) {
        state.SkipWithError(started.status.error.c_str());
        return;
    }
    std::vector<PIXEL_YC> result(static_cast<size_t>(c.w) * c.h);
    const quillfen_picture out{result.data(), c.w, c.h, c.w};
    const quillfen_settings settings = default_settings();
    int n = 2;
    for (auto _ : state) {
        const quillfen_window window = window_of(c, n, luma_planes);
        const quillfen_status status = quillfen_filter_frame(*started.instance, settings, window, out);
        if (!status.ok()) {
            state.SkipWithError(status.error.c_str());
            break;
        }
        benchmark::DoNotOptimize(result.data());
        n = n + 1 < clip_frames - 2 ? n + 1 : 2;
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    quillfen_stop(started.instance);
}

// Frame n as the stages below the entry take it: a copy to work on and a result frame.
struct bench_frame {
    std::vector<PIXEL_YC> edit, temp;
    FILTER_PROC_INFO info{};
    bench_frame(const bench_clip& c, int n) : edit(c.frames[static_cast<size_t>(n)]), temp(edit.size())
    {
        info.w = c.w;
        info.h = c.h;
        info.max_w = c.w;
        info.max_h = c.h;
        info.frame = n;
        info.frame_n = static_cast<int>(c.frames.size());
        info.ycp_edit = edit.data();
        info.ycp_temp = temp.data();
    }
};

enum class pass { temporal, vertical, horizontal };

const frame_thresholds& default_thresholds()
{
    static const frame_thresholds t = frame_thresholds_for(default_settings());
    return t;
}

// A started state with the per-frame values the driver forms from the default settings.
void start_with_defaults(filter_state& st)
{
    start_filter_record(st, cpu_best_set());
    store_frame_values(st, default_thresholds());
}

void one_pass(benchmark::State& state, pass which, bool fast)
{
    const bench_clip& b = clip();
    const frame_thresholds& t = default_thresholds();
    filter_state st;
    start_with_defaults(st);
    bench_frame f(b, 3);
    const PIXEL_YC* prev = b.frames[2].data();
    const PIXEL_YC* next = b.frames[4].data();
    const std::vector<PIXEL_YC> input = f.edit;
    for (auto _ : state) {
        // The line passes rewrite the frame in place; each run starts from the input again, since a
        // frame that has been through a pass leaves it less to write back.
        if (which != pass::temporal) {
            state.PauseTiming();
            f.edit = input;
            state.ResumeTiming();
        }
        switch (which) {
            case pass::temporal:
                (fast ? temporal_detail_pass_fast : temporal_detail_pass)(st, 0, &f.info, prev, next);
                break;
            case pass::vertical:
                (fast ? vertical_dot_reduction_fast : vertical_dot_reduction)(
                    st, 0, &f.info, prev, f.edit.data(), next, t.vertical_neighbour, t.vertical_change,
                    t.vertical_same_sign, t.vertical_opposite_sign);
                break;
            case pass::horizontal:
                (fast ? horizontal_dot_reduction_fast : horizontal_dot_reduction)(
                    st, 0, &f.info, prev, next, t.horizontal_neighbour, t.horizontal_temporal);
                break;
        }
        benchmark::DoNotOptimize(f.edit.data());
    }
    filter_exit_state(st);
}

enum class stage { change_mask, repair, luma_restore };

// The pixel stages' kernel sets: the fastest that runs here, the portable one (the repair pass
// judging candidates one at a time), the portable one judging groups, SSE2, AVX2. kernels_of
// answers null for a set that does not run here.
enum class kernel_set { best, c, grouped_c, sse2, avx2 };

const pixel_kernels* kernels_of(kernel_set set)
{
    switch (set) {
        case kernel_set::best: return &pixel_kernels_for(cpu_best_set());
        case kernel_set::c: return &pixel_kernels_c;
        case kernel_set::grouped_c: {
            static const pixel_kernels grouped = [] {
                pixel_kernels k = pixel_kernels_c;
                k.judges_groups = true;
                return k;
            }();
            return &grouped;
        }
        case kernel_set::sse2: return cpu_machine_set() >= cpu_set_sse2 ? &pixel_kernels_for(cpu_set_sse2) : nullptr;
        case kernel_set::avx2: return cpu_machine_set() >= cpu_set_avx2 ? &pixel_kernels_for(cpu_set_avx2) : nullptr;
    }
    return nullptr;
}

// The fast pixel stages on their own, on frame 3 with its detection image in ycp_temp.
void fast_stage(benchmark::State& state, stage which, kernel_set set = kernel_set::best)
{
    const pixel_kernels* k = kernels_of(set);
    if (k == nullptr) {
        state.SkipWithError("this kernel set does not run here");
        return;
    }
    const bench_clip& b = clip();
    const frame_thresholds& t = default_thresholds();
    filter_state st;
    start_with_defaults(st);
    bench_frame f(b, 3);
    const PIXEL_YC* frames[5] = {b.frames[1].data(), b.frames[2].data(), nullptr, b.frames[4].data(),
                                 b.frames[5].data()};
    temporal_detail_pass_fast(st, 0, &f.info, frames[1], frames[3]);
    const std::vector<PIXEL_YC> detection = f.temp;
    fast_stage_buffers kept;
    take_fast_stage_buffers(st, nullptr, b.w, b.h, b.w, kept);
    build_change_mask_fast(t, &f.info, kept.mask_scratch, kept.change_mask, *k);
    for (auto _ : state) {
        switch (which) {
            case stage::change_mask: build_change_mask_fast(t, &f.info, kept.mask_scratch, kept.change_mask, *k); break;
            case stage::repair:
                repair_pass_fast(t, &f.info, frames[0], frames[1], frames[3], frames[4], kept.change_mask,
                                 kept.repair_marks, kept.rows, *k);
                break;
            case stage::luma_restore:
                state.PauseTiming();
                f.temp = detection;
                state.ResumeTiming();
                luma_restore_pass_fast(t, &f.info, kept.rows, *k);
                break;
        }
        benchmark::DoNotOptimize(f.temp.data());
    }
    filter_exit_state(st);
}

}  // namespace

BENCHMARK_CAPTURE(frame, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(frame, fast, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(frame, fast_luma_planes, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(one_pass, temporal_plain, pass::temporal, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(one_pass, temporal_fast, pass::temporal, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(one_pass, vertical_plain, pass::vertical, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(one_pass, vertical_fast, pass::vertical, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(one_pass, horizontal_plain, pass::horizontal, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(one_pass, horizontal_fast, pass::horizontal, true)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(fast_stage, change_mask, stage::change_mask)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast_stage, repair, stage::repair)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast_stage, luma_restore, stage::luma_restore)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast_stage, change_mask_c, stage::change_mask, kernel_set::c)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast_stage, change_mask_sse2, stage::change_mask, kernel_set::sse2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast_stage, change_mask_avx2, stage::change_mask, kernel_set::avx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast_stage, repair_c, stage::repair, kernel_set::c)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast_stage, repair_grouped_c, stage::repair, kernel_set::grouped_c)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast_stage, repair_avx2, stage::repair, kernel_set::avx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast_stage, luma_restore_c, stage::luma_restore, kernel_set::c)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast_stage, luma_restore_sse2, stage::luma_restore, kernel_set::sse2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast_stage, luma_restore_avx2, stage::luma_restore, kernel_set::avx2)->Unit(benchmark::kMillisecond);

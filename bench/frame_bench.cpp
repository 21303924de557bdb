// Frame benchmark: ms per frame and frames per second of the plain and the fast path on the demo
// clip (720 x 480, default settings), single-threaded (the fast path also with luma planes from the
// host, as the command-line host gives them), the three wavelet passes and the fast pixel stages on
// their own.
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

#include "aviutl/filter_table.h"
#include "aviutl/frame_proc.h"
#include "cli/demo_clip.h"
#include "cli/video_format.h"
#include "passes/fast/d4_lanes.h"
#include "passes/fast/fast_passes.h"
#include "passes/passes.h"
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_fast.h"
#include "pipeline/pixel_kernels.h"
#include "state/filter_state.h"

namespace {

constexpr int clip_frames = 8;

// The demo clip in the host's pixels, and just enough of a host to serve its frames.
struct bench_host {
    int w = 0, h = 0;
    std::vector<std::vector<PIXEL_YC>> frames;
    int track[8] = {5, 5, 5, 5, 5, 5, 5, 5};
    int check[4] = {1, 1, 1, 0};
    FILTER filter{};
    EXFUNC exfunc{};
    int editp = 0;
};

bench_host* the_host = nullptr;

int QF_CDECL cache_size(void*, int, int, int, int) { return 1; }

PIXEL_YC* QF_CDECL cached_frame(void*, void*, int n, int*, int*)
{
    const int last = static_cast<int>(the_host->frames.size()) - 1;
    return the_host->frames[static_cast<size_t>(n < 0 ? 0 : (n > last ? last : n))].data();
}

bench_host& host()
{
    if (the_host == nullptr) {
        the_host = new bench_host;
        const demo_clip clip = make_demo_clip(clip_frames);
        the_host->w = clip.w;
        the_host->h = clip.h;
        video_format f;
        f.w = clip.w;
        f.h = clip.h;
        for (const auto& data : clip.frames_420) {
            std::vector<PIXEL_YC> frame(static_cast<size_t>(clip.w) * clip.h);
            frame_to_host(f, data.data(), frame.data(), clip.w);
            the_host->frames.push_back(std::move(frame));
        }
        the_host->filter = *GetFilterTable();
        the_host->filter.track = the_host->track;
        the_host->filter.check = the_host->check;
        the_host->exfunc.set_ycp_filtering_cache_size = cache_size;
        the_host->exfunc.get_ycp_filtering_cache_ex = cached_frame;
        the_host->filter.exfunc = &the_host->exfunc;
    }
    return *the_host;
}

struct bench_frame {
    std::vector<PIXEL_YC> edit, temp;
    FILTER_PROC_INFO info{};
    bench_frame(bench_host& b, int n) : edit(b.frames[static_cast<size_t>(n)]), temp(edit.size())
    {
        info.w = b.w;
        info.h = b.h;
        info.max_w = b.w;
        info.max_h = b.h;
        info.frame = n;
        info.frame_n = static_cast<int>(b.frames.size());
        info.editp = &b.editp;
        info.ycp_edit = edit.data();
        info.ycp_temp = temp.data();
    }
};

// The clip's luma planes, as the command-line host keeps them for the linked filter: the frames
// the host serves are found by address, ycp_edit (a copy of frame n) as frame n.
struct bench_planes {
    const bench_host* b = nullptr;
    const PIXEL_YC* edit = nullptr;
    int n = 0;
    std::vector<std::vector<int16_t>> planes;
};

const int16_t* bench_plane_of(void* context, const void* frame)
{
    const bench_planes& p = *static_cast<const bench_planes*>(context);
    if (frame == p.edit) return p.planes[static_cast<size_t>(p.n)].data();
    for (size_t k = 0; k < p.b->frames.size(); ++k) {
        if (p.b->frames[k].data() == frame) return p.planes[k].data();
    }
    return nullptr;
}

void frame(benchmark::State& state, bool fast, bool luma_planes = false)
{
    bench_host& b = host();
    filter_state st;
    filter_init_state(st);
    st.use_fast_path = fast;
    int n = 2;
    bench_frame f(b, n);
    bench_planes planes;
    if (luma_planes) {
        planes.b = &b;
        planes.edit = f.edit.data();
        for (const auto& frame : b.frames) {
            std::vector<int16_t>& plane = planes.planes.emplace_back();
            for (const PIXEL_YC& p : frame) plane.push_back(p.y);
        }
        st.luma_plane = bench_plane_of;
        st.luma_plane_context = &planes;
    }
    for (auto _ : state) {
        // Filling ycp_edit with the input is the host's work, so it is not timed; the input is as
        // fresh in the cache as a host that has just written it leaves it.
        state.PauseTiming();
        std::memcpy(f.edit.data(), b.frames[static_cast<size_t>(n)].data(), f.edit.size() * sizeof(PIXEL_YC));
        state.ResumeTiming();
        // The filter may hand back its result in either buffer.
        f.info.frame = n;
        f.info.ycp_edit = f.edit.data();
        f.info.ycp_temp = f.temp.data();
        planes.n = n;
        filter_proc_state(st, &b.filter, &f.info);
        benchmark::DoNotOptimize(f.edit.data());
        n = n + 1 < clip_frames - 2 ? n + 1 : 2;
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    filter_exit_state(st);
}

enum class pass { temporal, vertical, horizontal };

// A started state with the per-frame values the driver forms from the default settings.
void start_with_defaults(filter_state& st)
{
    filter_init_state(st);
    st.detail_gain = 5.0f * 4.0f * 0.01f;
    st.limit_far = 340.0f;
    st.limit_mid = 250.0f;
    st.limit_near = 600.0f;
}

void one_pass(benchmark::State& state, pass which, bool fast)
{
    bench_host& b = host();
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
                (fast ? vertical_dot_reduction_fast : vertical_dot_reduction)(st, 0, &f.info, prev, f.edit.data(), next,
                                                                              40.0f, 20.0f, 100.0f, 250.0f);
                break;
            case pass::horizontal:
                (fast ? horizontal_dot_reduction_fast : horizontal_dot_reduction)(st, 0, &f.info, prev, next, 200, 100);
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
    bench_host& b = host();
    filter_state st;
    start_with_defaults(st);
    bench_frame f(b, 3);
    const PIXEL_YC* frames[5] = {b.frames[1].data(), b.frames[2].data(), nullptr, b.frames[4].data(),
                                 b.frames[5].data()};
    temporal_detail_pass_fast(st, 0, &f.info, frames[1], frames[3]);
    const std::vector<PIXEL_YC> detection = f.temp;
    fast_stage_buffers kept;
    take_fast_stage_buffers(st, nullptr, b.w, b.h, b.w, kept);
    build_change_mask_fast(frame_thresholds_for(default_settings()), &f.info, kept.mask_scratch, kept.change_mask, *k);
    for (auto _ : state) {
        switch (which) {
            case stage::change_mask:
                build_change_mask_fast(frame_thresholds_for(default_settings()), &f.info, kept.mask_scratch,
                                       kept.change_mask, *k);
                break;
            case stage::repair:
                repair_pass_fast(frame_thresholds_for(default_settings()), &f.info, frames[0], frames[1], frames[3],
                                 frames[4], kept.change_mask, kept.repair_marks, kept.rows, *k);
                break;
            case stage::luma_restore:
                state.PauseTiming();
                f.temp = detection;
                state.ResumeTiming();
                luma_restore_pass_fast(frame_thresholds_for(default_settings()), &f.info, kept.rows, *k);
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

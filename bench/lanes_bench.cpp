// Lane-block benchmark: every lane variant that runs here (the portable twins included) on the
// temporal detail pass's work: a 720 x 480 frame's per-pixel rows, the row kernels on one row, one
// lane block of 1024-sample column transforms, and a run of columns streamed. Reports ns per call and
// pixels or samples per second.
//
//   build/<dir>/bench/lanes_bench --benchmark_filter=rows
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "passes/fast/d4_lanes.h"
#include "passes/fast/fast_passes.h"

namespace {

// Collects the kernel tables this processor can run and, during static initialisation, registers
// the same list of benchmarks for each, with the table's name as the last part of the benchmark
// name. The timing functions receive only table pointers plus a selector (an enum value, a flag or
// a pointer to member), so one loop serves several kernels. The per-pixel loops share one set of
// frames across all variants, while the transform, stream and row-kernel loops build their own
// buffers from fixed seeds. Variants with equal lane counts therefore see equal input.
constexpr int32_t frame_w = 720;
constexpr int32_t frame_h = 480;

// The kernels of every set this machine runs, and the 8-lane twins of the AVX2 layout after the c set.
std::vector<fast_kernels> variants_here()
{
    // The portable set is added by hand and the loop starts at sse2, so it appears once. The loop
    // relies on the cpu_set values being consecutive and ascending up to the machine's own set,
    // which is included.
    std::vector<fast_kernels> v{fast_kernels_for(cpu_set_c), fast_kernels_c8()};
    for (int32_t s = cpu_set_sse2; s <= cpu_machine_set(); ++s) v.push_back(fast_kernels_for(static_cast<cpu_set>(s)));
    return v;
}

// Inputs and outputs of the per-pixel kernels for one whole frame. The other vectors take their
// size from prev, so prev must stay declared first: members are initialised in declaration order,
// whatever the initialiser list says.
struct pixel_frames {
    std::vector<PIXEL_YC> prev, cur, next;
    std::vector<float> coefficients, out, odd_out;
    std::vector<PIXEL_YC> lumas;
    std::vector<int16_t> plane_prev, plane_cur, plane_next;  // the same lumas as planes of their own
    // Rounds up to whole 64-bit words with room for one bit per pixel: (720 + 63) / 64 = 12 words,
    // or 768 bits, for a 720-pixel row.
    static constexpr size_t marks_per_row = (frame_w + 63) / 64;
    std::vector<uint64_t> marks = std::vector<uint64_t>(marks_per_row * frame_h);
    pixel_frames()
            : prev(frame_w * frame_h), cur(prev.size()), next(prev.size()), coefficients(prev.size()), out(prev.size()),
              odd_out(prev.size()), lumas(prev.size())
    {
        std::mt19937 rng(11);
        for (size_t i = 0; i < prev.size(); ++i) {
            prev[i].y = static_cast<int16_t>(rng() % 4096);
            cur[i].y = static_cast<int16_t>(rng() % 4096);
            next[i].y = static_cast<int16_t>(rng() % 4096);
            // The cast to a signed type comes before the subtraction, as the generator's unsigned
            // result would wrap below zero. A remainder of 0 gives -1000 and so -370.0, and 2000
            // gives +370.0.
            coefficients[i] = static_cast<float>(static_cast<int32_t>(rng() % 2001) - 1000) * 0.37f;
            // The planes repeat the lumas just drawn, so the kernel that reads planes and the one
            // that reads pixels work on the same values.
            plane_prev.push_back(prev[i].y);
            plane_cur.push_back(cur[i].y);
            plane_next.push_back(next[i].y);
        }
    }
};

enum class pixel_row_kind { kept, kept_from_planes, rebuilt, rebuilt_lumas, rebuilt_marks };

// One iteration covers the whole frame, 480 kernel calls, so the reported time is per frame and
// not per row. The kind is tested once per row, a cost that falls on all variants alike.
void pixel_rows(benchmark::State& state, const temporal_row_kernels* ops, pixel_row_kind kind)
{
    // Built on the first call and then kept, so frame generation is not repeated for each variant
    // and all of them read the same frames.
    static pixel_frames f;
    for (auto _ : state) {
        for (int32_t i = 0; i < frame_h; ++i) {
            const size_t at = static_cast<size_t>(i) * frame_w;
            if (kind == pixel_row_kind::rebuilt) {
                ops->rebuilt_row(&f.prev[at], &f.cur[at], &f.next[at], &f.coefficients[at], frame_w, &f.out[at]);
            } else if (kind == pixel_row_kind::rebuilt_marks) {
                // Pixel arrays are indexed by pixel but marks by word: row 2 starts at pixel 1440
                // and at word 2 * 12 = 24.
                ops->rebuilt_mark_row(&f.prev[at], &f.cur[at], &f.next[at], &f.coefficients[at], frame_w, 40,
                                      &f.marks[static_cast<size_t>(i) * pixel_frames::marks_per_row]);
            } else if (kind == pixel_row_kind::rebuilt_lumas) {
                ops->rebuilt_luma_row(&f.prev[at], &f.cur[at], &f.next[at], &f.coefficients[at], frame_w, &f.lumas[at]);
            } else if (kind == pixel_row_kind::kept_from_planes) {
                ops->kept_row_lumas(&f.plane_prev[at], &f.plane_cur[at], &f.plane_next[at], frame_w, &f.out[at],
                                    &f.odd_out[at]);
            } else {
                ops->kept_row(&f.prev[at], &f.cur[at], &f.next[at], frame_w, &f.out[at], &f.odd_out[at]);
            }
        }
        // A given kind writes only some of these arrays; naming them all lets the kinds share one
        // loop end.
        benchmark::DoNotOptimize(f.out.data());
        benchmark::DoNotOptimize(f.lumas.data());
        benchmark::DoNotOptimize(f.marks.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frame_w * frame_h);
}

// Owns one block of 1024 samples for each lane, aligned to 64 bytes. The size, 4096 bytes per
// lane, is a multiple of the alignment as aligned_alloc requires. The seed is the lane count, so
// source and destination start with equal contents.
struct lane_block {
    explicit lane_block(int32_t lanes)
            : p(static_cast<float*>(std::aligned_alloc(64, sizeof(float) * 1024 * static_cast<size_t>(lanes))))
    {
        std::mt19937 rng(static_cast<uint32_t>(lanes));
        std::uniform_real_distribution<float> u(-400.0f, 400.0f);
        for (int32_t i = 0; i < 1024 * lanes; ++i) p[i] = u(rng);
    }
    ~lane_block() { std::free(p); }
    float* p;
};

// The pointer to member picks the transform, and the table supplies both the function and the lane
// count that sizes the blocks.
void column_transform(benchmark::State& state, const d4_lanes_kernels* ops, d4_lanes_fn* d4_lanes_kernels::*op,
                      int32_t length)
{
    lane_block src(ops->lanes), dst(ops->lanes);
    const int32_t count = length;  // head = tail = count computes every output
    for (auto _ : state) {
        (ops->*op)(src.p, length, dst.p, count, count);
        benchmark::DoNotOptimize(dst.p);
        benchmark::ClobberMemory();
    }
    // Counts 1024 samples per lane in either direction: the forward forms are registered with
    // length 1024, the inverse ones with 512 coefficients, which stand for 1024 samples.
    state.SetItemsProcessed(state.iterations() * 1024 * ops->lanes);
}

// The block forms on every other run of four blocks of a 512-sample column, about what a column
// block of the demo clip takes.
void column_transform_blocks(benchmark::State& state, const d4_lanes_kernels* ops,
                             d4_lanes_blocks_fn* d4_lanes_kernels::*op, int32_t length)
{
    lane_block src(ops->lanes), dst(ops->lanes);
    for (auto _ : state) {
        (ops->*op)(src.p, length, dst.p, 0x0f0f0f0f0f0f0f0full);
        benchmark::DoNotOptimize(dst.p);
        benchmark::ClobberMemory();
    }
    // The mask sets four bits in every eight, so half of a 512-sample column is counted: 256 per
    // lane, also for the inverse forms with their 256 coefficients.
    state.SetItemsProcessed(state.iterations() * 256 * ops->lanes);
}

// A run of a 480-row frame's detail columns, as wide as the temporal pass makes them, through the
// column stream, the rows handed over as the temporal pass hands them over.
void column_stream(benchmark::State& state, const column_stream_kernels* ops)
{
    constexpr int32_t W = fast_stream_width;
    column_stream_bounds bounds;
    // The bounds depend on the frame height and may not exist, in which case the benchmark is
    // reported as skipped and no kernel runs.
    if (!column_stream_bounds_for(frame_h, 0.4f, bounds)) {
        state.SkipWithError("no column stream for this frame");
        return;
    }
    std::vector<float> src(static_cast<size_t>(frame_h) * W);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-300.0f, 300.0f);
    for (float& v : src) v = u(rng);
    std::vector<float> stream(static_cast<size_t>(column_stream_entries) * W + 16), out(16 * static_cast<size_t>(W));
    // Rounds the address up to a multiple of 64. That moves it by at most 63 bytes, which the 16
    // spare floats (64 bytes) cover; an address ending in 0x10 moves on 48 bytes to 0x40.
    float* const state_entries =
        reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(stream.data()) + 63) & ~uintptr_t{63});
    for (auto _ : state) {
        // Each iteration streams the frame from its top, so progress starts afresh and the entries
        // from column_stream_kept onwards are cleared of what the previous iteration left.
        column_stream_progress progress{};
        for (int32_t i = column_stream_kept * W; i < column_stream_entries * W; ++i) state_entries[i] = 0.0f;
        // Rows are put in batches, and a batch must be complete before the kernel is called. The
        // frame height has to be a multiple of the batch size, or the last batch would read past
        // the end of src.
        for (int32_t r0 = 0; r0 < frame_h; r0 += column_stream_rows_at_once) {
            for (int32_t r = r0; r < r0 + column_stream_rows_at_once; ++r) {
                column_stream_put_row(state_entries, W, r, src.data() + static_cast<size_t>(r) * W);
            }
            // The row argument is the number of rows put so far, not the index of the last one.
            ops->stream_columns(state_entries, W, progress, bounds, r0 + column_stream_rows_at_once, out.data(), 16, W);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frame_h * W);
}

// The row kernels on a 720-pixel row of random coefficients, skipping what a 720-pixel row lets
// them skip (the bounds the pass forms for it).
void row_kernels(benchmark::State& state, const temporal_row_kernels* ops, bool synthesis)
{
    std::vector<float> even(d4_lanes_split_floats), odd(d4_lanes_split_floats), work(d4_lanes_row_work_floats),
        details(512), late(1024), approx(512);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-400.0f, 400.0f);
    // A 720-pixel row splits into 360 even and 360 odd samples; the rest of both buffers stays
    // zero.
    for (int32_t k = 0; k < 360; ++k) {
        even[k] = u(rng);
        odd[k] = u(rng);
    }
    for (float& v : late) v = u(rng);
    for (float& v : details) v = u(rng);
    const int32_t analysis_bounds[6] = {360, 511, 364, 1020, 362, 511};
    const int32_t synthesis_bounds[4] = {365, 510, 364, 508};
    for (auto _ : state) {
        if (synthesis) {
            ops->synthesise_row(late.data(), details.data(), synthesis_bounds, work.data(), approx.data());
        } else {
            // The late buffer of 1024 floats is passed as two halves of 512 here, but as a single
            // run to the synthesis.
            ops->analyse_row(even.data(), odd.data(), analysis_bounds, work.data(), details.data(), late.data(),
                             late.data() + 512);
        }
        benchmark::ClobberMemory();
    }
    // Both directions count the full 1024-sample line, not the 720 pixels, so their rates can be
    // compared with each other but not with the per-pixel rows.
    state.SetItemsProcessed(state.iterations() * 1024);
}

const bool registered = [] {
    // The vector of variants lives only as long as this loop, so the benchmarks are given the
    // table pointers held in k and never k itself.
    for (const fast_kernels& k : variants_here()) {
        const std::string name = k.lanes->name;
        const temporal_row_kernels* const rows = k.temporal_rows;
        const d4_lanes_kernels* const ops = k.lanes;
        benchmark::RegisterBenchmark(("rows/kept/" + name).c_str(), pixel_rows, rows, pixel_row_kind::kept)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("rows/kept_from_planes/" + name).c_str(), pixel_rows, rows,
                                     pixel_row_kind::kept_from_planes)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("rows/rebuilt/" + name).c_str(), pixel_rows, rows, pixel_row_kind::rebuilt)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("rows/rebuilt_lumas/" + name).c_str(), pixel_rows, rows,
                                     pixel_row_kind::rebuilt_lumas)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("rows/rebuilt_marks/" + name).c_str(), pixel_rows, rows,
                                     pixel_row_kind::rebuilt_marks)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("row_kernels/analyse/" + name).c_str(), row_kernels, rows, false);
        benchmark::RegisterBenchmark(("row_kernels/synthesise/" + name).c_str(), row_kernels, rows, true);
        benchmark::RegisterBenchmark(("columns/forward/" + name).c_str(), column_transform, ops,
                                     &d4_lanes_kernels::forward, 1024);
        benchmark::RegisterBenchmark(("columns/inverse/" + name).c_str(), column_transform, ops,
                                     &d4_lanes_kernels::inverse, 512);
        benchmark::RegisterBenchmark(("columns/approx_forward/" + name).c_str(), column_transform, ops,
                                     &d4_lanes_kernels::approx_forward, 1024);
        benchmark::RegisterBenchmark(("columns/approx_inverse/" + name).c_str(), column_transform, ops,
                                     &d4_lanes_kernels::approx_inverse, 512);
        // The block forms run at half the length of the full transforms above, 512 samples and 256
        // coefficients, so their times per call do not compare directly.
        benchmark::RegisterBenchmark(("columns/forward_blocks/" + name).c_str(), column_transform_blocks, ops,
                                     &d4_lanes_kernels::forward_blocks, 512);
        benchmark::RegisterBenchmark(("columns/inverse_blocks/" + name).c_str(), column_transform_blocks, ops,
                                     &d4_lanes_kernels::inverse_blocks, 256);
        benchmark::RegisterBenchmark(("columns/approx_forward_blocks/" + name).c_str(), column_transform_blocks, ops,
                                     &d4_lanes_kernels::approx_forward_blocks, 512);
        benchmark::RegisterBenchmark(("columns/approx_inverse_blocks/" + name).c_str(), column_transform_blocks, ops,
                                     &d4_lanes_kernels::approx_inverse_blocks, 256);
        benchmark::RegisterBenchmark(("columns/stream/" + name).c_str(), column_stream, k.column_streams)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace

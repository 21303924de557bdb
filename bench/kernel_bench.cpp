// Times every table operation in every column, and the scalar twins, at the lengths the passes
// use: 1024 and 512 samples for the forward operations, 512 and 256 coefficients for the inverse
// ones, 1024 and 512 floats for copy_line and 512 and 256 coefficients for the suppressor.
// Reports ns per call and samples per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "cpu/cpu_detect.h"
#include "state/filter_state.h"
#include "wavelet/wavelet.h"

namespace {

// Registers its runs during static initialisation, each binding a function pointer and a length to
// one of three timing loops: transform, copy or suppression. The loops work on 16-byte aligned
// random buffers seeded by their element count, so a scalar twin and its table counterpart start
// from equal data at the same length. A buffer owns its memory and frees it on destruction, so it
// is handed on by pointer, not copied. Columns the processor cannot run are dropped before
// registration.
struct aligned_floats {
    // The byte count must be a multiple of the alignment, so n has to be a multiple of 4; the
    // smallest used here, 512, gives 2048 bytes.
    explicit aligned_floats(int n) : p(static_cast<float*>(std::aligned_alloc(16, static_cast<size_t>(n) * 4))), size(n)
    {
        std::mt19937 rng(static_cast<uint32_t>(n));
        std::uniform_real_distribution<float> u(-400.0f, 400.0f);
        for (int i = 0; i < n; ++i) p[i] = u(rng);
    }
    ~aligned_floats() { std::free(p); }
    float* p;
    int size;
};

// Column 0 needs CPU level 1 and column 1 needs level 2, but only where the table needs SSE;
// otherwise every column counts as runnable.
bool runs_here(int col)
{
    if (!wavelet_table_needs_sse()) return true;
    return detect_cpu_level() >= col + 1;
}

// The samples argument is the full-rate length in both directions, while len is what the function
// is told: an inverse call with len 512 counts as 1024 samples, so its rate compares directly with
// the forward one.
void bench_transform(benchmark::State& state, d4_transform_fn* fn, int32_t len, int samples)
{
    aligned_floats src(2 * samples), dst(2 * samples);
    for (auto _ : state) {
        fn(src.p, len, dst.p);
        benchmark::DoNotOptimize(dst.p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * samples);
}

void bench_copy(benchmark::State& state, copy_line_fn* fn, int32_t n)
{
    aligned_floats src(n), dst(n);
    for (auto _ : state) {
        fn(dst.p, src.p, n);
        benchmark::DoNotOptimize(dst.p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void bench_suppress(benchmark::State& state, suppress_fn* fn, int32_t n)
{
    filter_state st;
    // The state has to be initialised before suppress_work_of is asked for its buffers, and is
    // released only after the loop.
    if (filter_init_state(st, cpu_best_set()) != 1) {
        state.SkipWithError("work buffers could not be allocated");
        return;
    }
    // Random coefficients of +-400 rarely form a pattern, so repeated calls see nearly the same run.
    aligned_floats line(2 * n);
    for (auto _ : state) {
        fn(suppress_work_of(st), n, line.p, 340.0f, 250.0f, 600.0f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    filter_exit_state(st);
}

const int registered = [] {
    struct transform_row {
        wavelet_op op;
        const char* name;
        d4_transform_fn* twin;
        bool forward;
    };
    const transform_row rows[] = {
        {op_d4_forward, "d4_forward", d4_forward_c, true},
        {op_d4_inverse, "d4_inverse", d4_inverse_c, false},
        {op_d4_approx_forward, "d4_approx_forward", d4_approx_forward_c, true},
        {op_d4_approx_inverse, "d4_approx_inverse", d4_approx_inverse_c, false},
    };
    const int cols = static_cast<int>(column_count);
    for (const transform_row& r : rows) {
        for (int samples : {1024, 512}) {
            const int32_t len = r.forward ? samples : samples / 2;
            const std::string suffix = "/" + std::to_string(len);
            benchmark::RegisterBenchmark((std::string(r.name) + "_c" + suffix).c_str(), bench_transform, r.twin, len,
                                         samples);
            for (int col = 0; col < cols; ++col) {
                if (!runs_here(col)) continue;
                const std::string name = std::string(r.name) + (col == 0 ? "_sse" : "_sse3") + suffix;
                // The table is laid out operation by operation: with two columns, operation 3 in
                // column 1 is entry 3 * 2 + 1 = 7.
                benchmark::RegisterBenchmark(name.c_str(), bench_transform,
                                             wavelet_ops[static_cast<int>(r.op) * cols + col].transform, len, samples);
            }
        }
    }
    for (int n : {1024, 512}) {
        benchmark::RegisterBenchmark(("copy_line_c/" + std::to_string(n)).c_str(), bench_copy, copy_line_c, n);
        benchmark::RegisterBenchmark(("copy_line/" + std::to_string(n)).c_str(), bench_copy, wavelet_copy_line(0), n);
    }
    for (int n : {512, 256}) {
        benchmark::RegisterBenchmark(("suppress_dot_pattern_c/" + std::to_string(n)).c_str(), bench_suppress,
                                     suppress_dot_pattern_c, n);
        benchmark::RegisterBenchmark(("suppress_dot_pattern/" + std::to_string(n)).c_str(), bench_suppress,
                                     wavelet_suppress(0), n);
    }
    return 0;
}();

}  // namespace

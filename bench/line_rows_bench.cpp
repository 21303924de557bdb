// Times the dot reductions' pixel loops (passes/fast/line_rows.h), the portable twins and the AVX2
// variant, on the shapes the passes use at 720 x 480: a block of eight columns 480 rows high and a
// row of 720 pixels, each also in the forms that take only the changing rows and pixels; the
// suppressors of every set (passes/fast/suppress_kernels.h), on a lane block and on a line, also on
// some blocks; and the single-line transforms of the horizontal pass (passes/fast/d4_line.h) of
// every set, the AVX2 ones with their block forms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "passes/fast/d4_lanes.h"
#include "passes/fast/d4_line.h"
#include "passes/fast/fast_kernels.h"
#include "passes/fast/line_rows.h"
#include "state/filter_state.h"

namespace {

constexpr int32_t frame_w = 720, frame_h = 480;

struct frames {
    std::vector<PIXEL_YC> prev, edit, next;
    std::vector<float> rebuilt;
    frames()
    {
        std::mt19937 rng(7);
        for (auto* f : {&prev, &edit, &next}) {
            f->resize(static_cast<size_t>(frame_w) * frame_h);
            for (PIXEL_YC& p : *f) p = {static_cast<int16_t>(1000 + rng() % 200), 0, 0};
        }
        // Rebuilt values near the lumas of columns 8 .. 15, and well off them in one row of eight.
        rebuilt.resize(static_cast<size_t>(frame_h) * 8);
        for (size_t i = 0; i < rebuilt.size(); ++i) {
            const float y = static_cast<float>(edit[(i / 8) * frame_w + 8 + i % 8].y);
            const float off = (i / 8) % 8 == 0 ? 60.0f : static_cast<float>(rng() % 300) / 10.0f - 15.0f;
            rebuilt[i] = y + off;
        }
    }
};

// The thresholds of the default settings, where most pixels are left alone. Each call starts from
// the same frame: the block's eight columns are put back first, which both variants pay for.
void column_write_back(benchmark::State& state, const line_rows_kernels* ops)
{
    frames f;
    const std::vector<PIXEL_YC> fresh = f.edit;
    const column_frames args{f.edit.data(), f.prev.data(), f.next.data(), frame_w, frame_w, frame_h, 40, 20};
    std::vector<float> lumas(static_cast<size_t>(frame_h) * 8);
    ops->load_lumas(f.edit.data() + 8, frame_w, frame_h, 8, lumas.data());
    for (auto _ : state) {
        for (int32_t r = 0; r < frame_h; ++r) {
            const size_t at = static_cast<size_t>(r) * frame_w + 8;
            std::memcpy(&f.edit[at], &fresh[at], 8 * sizeof(PIXEL_YC));
        }
        ops->write_back_columns(args, 8, 8, lumas.data(), f.rebuilt.data());
        benchmark::DoNotOptimize(f.edit.data());
    }
    state.SetItemsProcessed(state.iterations() * frame_h * 8);
}

void row_write_back(benchmark::State& state, const line_rows_kernels* ops)
{
    frames f;
    const std::vector<float> line(f.rebuilt.begin(), f.rebuilt.begin() + frame_w);
    const row_frames args{f.edit.data() + frame_w,
                          f.prev.data() + frame_w,
                          f.next.data() + frame_w,
                          f.edit.data(),
                          f.edit.data() + 2 * frame_w,
                          frame_w,
                          200,
                          100};
    for (auto _ : state) {
        ops->write_back_row(args, line.data());
        benchmark::DoNotOptimize(f.edit.data());
    }
    state.SetItemsProcessed(state.iterations() * frame_w);
}

void column_load(benchmark::State& state, const line_rows_kernels* ops)
{
    frames f;
    std::vector<float> block(static_cast<size_t>(frame_h) * 8);
    for (auto _ : state) {
        ops->load_lumas(f.edit.data(), frame_w, frame_h, 8, block.data());
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(state.iterations() * frame_h * 8);
}

// The column suppressor on the whole run, or (with blocks) on every other run of four blocks, about
// what a column block of the demo clip takes.
void column_suppress(benchmark::State& state, const suppress_kernels* ops, bool blocks)
{
    const int32_t lanes = ops->lanes;
    std::vector<float> storage(static_cast<size_t>(512 * lanes * 2 + 16));
    float* const line = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(storage.data()) + 63) & ~uintptr_t{63});
    float* const scratch = line + 512 * lanes;
    std::mt19937 rng(11);
    for (int32_t i = 0; i < 512 * lanes; ++i) line[i] = static_cast<float>(static_cast<int32_t>(rng() % 200) - 100);
    for (auto _ : state) {
        if (blocks) {
            ops->column_blocks(line, scratch, 100.0f, 250.0f, 0x0f0f0f0f0f0f0f0full);
        } else {
            ops->column(line, scratch, 100.0f, 250.0f);
        }
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(state.iterations() * (blocks ? 128 : 256) * lanes);
}

// The vertical pass's search for changing rows over a whole frame, in column blocks of eight.
void changing_groups(benchmark::State& state, const line_rows_kernels* ops)
{
    frames f;
    const column_frames args{f.edit.data(), f.prev.data(), f.next.data(), frame_w, frame_w, frame_h, 40, 20};
    std::vector<uint64_t> blocks(static_cast<size_t>(frame_w) / 8);
    for (auto _ : state) {
        for (int32_t r = 0; r < frame_h; ++r) {
            ops->changing_groups(args, r, 8, (frame_w - 1) / 8, uint64_t{1} << ((16 + r) / 8), blocks.data());
        }
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetItemsProcessed(state.iterations() * frame_w * frame_h);
}

// The horizontal pass's row load with its changing pixels, then the write-back of those.
void row_load_changing(benchmark::State& state, const line_rows_kernels* ops)
{
    frames f;
    std::vector<float> line(1024);
    uint64_t changing[16];
    const row_frames args{f.edit.data() + frame_w,
                          f.prev.data() + frame_w,
                          f.next.data() + frame_w,
                          f.edit.data(),
                          f.edit.data() + 2 * frame_w,
                          frame_w,
                          200,
                          100};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ops->load_changing_row(args, 8, line.data(), changing));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frame_w);
}

void row_write_back_changing(benchmark::State& state, const line_rows_kernels* ops)
{
    frames f;
    const std::vector<float> line(f.rebuilt.begin(), f.rebuilt.begin() + frame_w);
    std::vector<float> loaded(1024);
    uint64_t changing[16];
    const row_frames args{f.edit.data() + frame_w,
                          f.prev.data() + frame_w,
                          f.next.data() + frame_w,
                          f.edit.data(),
                          f.edit.data() + 2 * frame_w,
                          frame_w,
                          200,
                          100};
    ops->load_changing_row(args, 8, loaded.data(), changing);
    for (auto _ : state) {
        ops->write_back_row_changing(args, line.data(), changing);
        benchmark::DoNotOptimize(f.edit.data());
    }
    state.SetItemsProcessed(state.iterations() * frame_w);
}

float* aligned_in(std::vector<float>& storage)
{
    return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(storage.data()) + 63) & ~uintptr_t{63});
}

// A row line of lumas with a dot pattern, as the horizontal pass meets it.
std::vector<float> row_line_storage()
{
    std::vector<float> storage(1024 + 16);
    float* const line = aligned_in(storage);
    std::mt19937 rng(13);
    for (int32_t i = 0; i < 1024; ++i)
        line[i] = 1000.0f + ((i % 2) != 0 ? 60.0f : -60.0f) + static_cast<float>(rng() % 9);
    return storage;
}

void line_transform(benchmark::State& state, d4_transform_fn* fn, int32_t length)
{
    std::vector<float> src_storage = row_line_storage(), dst_storage(1024 + 16);
    for (auto _ : state) {
        fn(aligned_in(src_storage), length, aligned_in(dst_storage));
        benchmark::DoNotOptimize(dst_storage.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}

// A block form on the blocks a row of the demo clip typically takes: about three in four.
constexpr uint64_t row_blocks_taken = 0xfffff0f0ff0ff0ffull;

void line_transform_blocks(benchmark::State& state, d4_line_blocks_fn* fn, int32_t length)
{
    std::vector<float> src_storage = row_line_storage(), dst_storage(1024 + 16);
    for (auto _ : state) {
        fn(aligned_in(src_storage), length, aligned_in(dst_storage), row_blocks_taken);
        benchmark::DoNotOptimize(dst_storage.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}

void line_suppress_blocks(benchmark::State& state, suppress_blocks_fn* fn)
{
    filter_state st;
    if (filter_init_state(st) != 1) {
        state.SkipWithError("work buffers could not be allocated");
        return;
    }
    std::vector<float> storage = row_line_storage();
    for (auto _ : state) {
        fn(suppress_work_of(st), 512, aligned_in(storage), 340.0f, 250.0f, 600.0f, row_blocks_taken);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 512);
    filter_exit_state(st);
}

void line_suppress(benchmark::State& state, suppress_fn* fn)
{
    filter_state st;
    if (filter_init_state(st) != 1) {
        state.SkipWithError("work buffers could not be allocated");
        return;
    }
    const std::vector<float> fresh = row_line_storage();
    std::vector<float> storage = fresh;
    for (auto _ : state) {
        fn(suppress_work_of(st), 512, aligned_in(storage), 340.0f, 250.0f, 600.0f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 512);
    filter_exit_state(st);
}

// Each table once, for every set this machine runs (a set without a table of its own for a kind
// shares the lower set's), and the 8-lane twins of the AVX2 layout.
template <typename Table>
std::vector<const Table*> tables_here(const Table* const fast_kernels::*kind)
{
    std::vector<const Table*> v;
    std::vector<fast_kernels> sets{fast_kernels_c8()};
    for (int32_t s = cpu_set_c; s <= cpu_machine_set(); ++s) sets.push_back(fast_kernels_for(static_cast<cpu_set>(s)));
    for (const fast_kernels& k : sets) {
        const Table* t = k.*kind;
        bool seen = false;
        for (const Table* u : v) seen = seen || u == t;
        if (!seen) v.push_back(t);
    }
    return v;
}

const int registered = [] {
    for (const line_rows_kernels* ops : tables_here(&fast_kernels::line_rows)) {
        const std::string suffix = std::string("/") + ops->name;
        benchmark::RegisterBenchmark(("column_write_back" + suffix).c_str(), column_write_back, ops);
        benchmark::RegisterBenchmark(("row_write_back" + suffix).c_str(), row_write_back, ops);
        benchmark::RegisterBenchmark(("column_load" + suffix).c_str(), column_load, ops);
        benchmark::RegisterBenchmark(("changing_groups" + suffix).c_str(), changing_groups, ops);
        benchmark::RegisterBenchmark(("row_load_changing" + suffix).c_str(), row_load_changing, ops);
        benchmark::RegisterBenchmark(("row_write_back_changing" + suffix).c_str(), row_write_back_changing, ops);
    }
    for (const suppress_kernels* ops : tables_here(&fast_kernels::suppressors)) {
        const std::string suffix = std::string("/") + ops->name;
        benchmark::RegisterBenchmark(("column_suppress" + suffix).c_str(), column_suppress, ops, false);
        benchmark::RegisterBenchmark(("column_suppress_blocks" + suffix).c_str(), column_suppress, ops, true);
        benchmark::RegisterBenchmark(("line_suppress" + suffix).c_str(), line_suppress, ops->dot_pattern);
        if (ops->dot_pattern_blocks == nullptr) continue;
        benchmark::RegisterBenchmark(("line_suppress_blocks" + suffix).c_str(), line_suppress_blocks,
                                     ops->dot_pattern_blocks);
    }
    for (const d4_line_kernels* ops : tables_here(&fast_kernels::line)) {
        const std::string suffix = std::string("/") + ops->name;
        benchmark::RegisterBenchmark(("line_forward" + suffix).c_str(), line_transform, ops->forward, 1024);
        benchmark::RegisterBenchmark(("line_inverse" + suffix).c_str(), line_transform, ops->inverse, 512);
        benchmark::RegisterBenchmark(("line_approx_forward" + suffix).c_str(), line_transform, ops->approx_forward,
                                     1024);
        benchmark::RegisterBenchmark(("line_approx_inverse" + suffix).c_str(), line_transform, ops->approx_inverse,
                                     512);
        if (ops->forward_blocks == nullptr) continue;  // the c and sse2 sets have no block forms
        benchmark::RegisterBenchmark(("line_forward_blocks" + suffix).c_str(), line_transform_blocks,
                                     ops->forward_blocks, 1024);
        benchmark::RegisterBenchmark(("line_inverse_blocks" + suffix).c_str(), line_transform_blocks,
                                     ops->inverse_blocks, 512);
        benchmark::RegisterBenchmark(("line_approx_forward_blocks" + suffix).c_str(), line_transform_blocks,
                                     ops->approx_forward_blocks, 1024);
        benchmark::RegisterBenchmark(("line_approx_inverse_blocks" + suffix).c_str(), line_transform_blocks,
                                     ops->approx_inverse_blocks, 512);
    }
    return 0;
}();

}  // namespace

// Command-line host benchmark: the frame conversions of a 720 x 480 frame in each layout and depth,
// whole, and the 8-bit row kernels on their own (portable, SSE2 and, where the processor runs it, AVX2).
//
//   build/<dir>/bench/host_bench --benchmark_repetitions=5 (the "min" rows: best of the runs)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cli/video_format.h"
#include "frames/byte_rows.h"
#include "frames/word_rows.h"

namespace {

constexpr int frame_w = 720;
constexpr int frame_h = 480;

// The format of the layout given by its C tag, or of raw frames for "raw".
video_format layout(const std::string& tag)
{
    if (tag != "raw") return parse_y4m_header("YUV4MPEG2 W720 H480 " + tag);
    video_format f;
    f.raw = true;
    f.w = frame_w;
    f.h = frame_h;
    return f;
}

// A random frame of a layout, in bytes and as host pixels.
struct test_frame {
    video_format f;
    std::vector<uint8_t> bytes;
    std::vector<PIXEL_YC> pixels = std::vector<PIXEL_YC>(static_cast<size_t>(frame_w) * frame_h);
    explicit test_frame(const char* tag = "C420jpeg") : f(layout(tag)), bytes(frame_bytes(f))
    {
        std::mt19937 rng(1);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        // Deeper samples within their depth: the high byte of each keeps the bits it may have.
        if (!f.raw && f.bits > 8)
            for (size_t i = 1; i < bytes.size(); i += 2)
                bytes[i] = static_cast<uint8_t>(bytes[i] & ((1 << (f.bits - 8)) - 1));
        frame_to_host(f, bytes.data(), pixels.data(), frame_w);
    }
};

void to_host(benchmark::State& state, const char* tag)
{
    test_frame t(tag);
    for (auto _ : state) {
        frame_to_host(t.f, t.bytes.data(), t.pixels.data(), frame_w);
        benchmark::DoNotOptimize(t.pixels.data());
    }
}

// As the command converts its input: with the luma plane the linked filter reads.
void to_host_with_lumas(benchmark::State& state, const char* tag)
{
    test_frame t(tag);
    std::vector<int16_t> lumas(t.pixels.size());
    for (auto _ : state) {
        frame_to_host(t.f, t.bytes.data(), t.pixels.data(), frame_w, lumas.data());
        benchmark::DoNotOptimize(t.pixels.data());
        benchmark::DoNotOptimize(lumas.data());
    }
}

// The result the filter gives: every sixteenth pixel changed, so deeper samples are converted
// there and copied elsewhere.
void from_host(benchmark::State& state, const char* tag)
{
    test_frame t(tag);
    std::vector<PIXEL_YC> result = t.pixels;
    for (size_t i = 0; i < result.size(); i += 16)
        result[i] = PIXEL_YC{int16_t(result[i].y + 9), int16_t(result[i].cb + 5), result[i].cr};
    std::vector<uint8_t> out(t.bytes.size());
    for (auto _ : state) {
        frame_from_host(t.f, result.data(), t.pixels.data(), frame_w, t.bytes.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

// False, with the benchmark marked skipped, for an AVX2 kernel on a processor that does not run it.
bool runs_here(benchmark::State& state, bool avx2)
{
    if (!avx2 || cpu_best_set() >= cpu_set_avx2) return true;
    state.SkipWithError("the processor does not run AVX2");
    return false;
}

// Every row of the frame through one pair-row kernel.
void pair_rows(benchmark::State& state, pair_row_to_host_fn kernel, bool avx2)
{
    if (!runs_here(state, avx2)) return;
    test_frame t;
    const uint8_t* cb = t.bytes.data() + frame_w * frame_h;
    const uint8_t* cr = cb + (frame_w / 2) * (frame_h / 2);
    for (auto _ : state) {
        for (int r = 0; r < frame_h; ++r) {
            const size_t ci = static_cast<size_t>(r / 2) * (frame_w / 2);
            kernel(t.bytes.data() + static_cast<size_t>(r) * frame_w, cb + ci, cr + ci, frame_w,
                   t.pixels.data() + static_cast<size_t>(r) * frame_w);
        }
        benchmark::DoNotOptimize(t.pixels.data());
    }
}

// Every block row of the frame through one pair-block kernel.
void pair_blocks(benchmark::State& state, pair_blocks_from_host_fn kernel, bool avx2)
{
    if (!runs_here(state, avx2)) return;
    test_frame t;
    uint8_t* cb = t.bytes.data() + frame_w * frame_h;
    uint8_t* cr = cb + (frame_w / 2) * (frame_h / 2);
    for (auto _ : state) {
        for (int br = 0; br < frame_h / 2; ++br) {
            const PIXEL_YC* row0 = t.pixels.data() + static_cast<size_t>(2 * br) * frame_w;
            const size_t ci = static_cast<size_t>(br) * (frame_w / 2);
            kernel(row0, row0 + frame_w, frame_w / 2, cb + ci, cr + ci);
        }
        benchmark::DoNotOptimize(t.bytes.data());
    }
}

// Every row of the frame through one luma-row kernel.
void luma_rows(benchmark::State& state, luma_row_from_host_fn kernel, bool avx2)
{
    if (!runs_here(state, avx2)) return;
    test_frame t;
    for (auto _ : state) {
        for (int r = 0; r < frame_h; ++r)
            kernel(t.pixels.data() + static_cast<size_t>(r) * frame_w, frame_w,
                   t.bytes.data() + static_cast<size_t>(r) * frame_w);
        benchmark::DoNotOptimize(t.bytes.data());
    }
}

// Every row of the frame's lumas through one luma-plane kernel.
void luma_plane_rows(benchmark::State& state, lumas_to_host_fn kernel, bool avx2)
{
    if (!runs_here(state, avx2)) return;
    test_frame t;
    std::vector<int16_t> lumas(t.pixels.size());
    for (auto _ : state) {
        for (int r = 0; r < frame_h; ++r)
            kernel(t.bytes.data() + static_cast<size_t>(r) * frame_w, frame_w,
                   lumas.data() + static_cast<size_t>(r) * frame_w);
        benchmark::DoNotOptimize(lumas.data());
    }
}

// Every row of a 4:4:4 frame through one 4:4:4 row kernel, to the host, and (below) back.
void rows_444_to_host(benchmark::State& state, row_444_to_host_fn kernel, bool avx2)
{
    if (!runs_here(state, avx2)) return;
    test_frame t("C444");
    const uint8_t* cb = t.bytes.data() + frame_w * frame_h;
    const uint8_t* cr = cb + frame_w * frame_h;
    for (auto _ : state) {
        for (int r = 0; r < frame_h; ++r) {
            const size_t i = static_cast<size_t>(r) * frame_w;
            kernel(t.bytes.data() + i, cb + i, cr + i, frame_w, t.pixels.data() + i);
        }
        benchmark::DoNotOptimize(t.pixels.data());
    }
}

void chroma_444_rows(benchmark::State& state, chroma_444_from_host_fn kernel, bool avx2)
{
    if (!runs_here(state, avx2)) return;
    test_frame t("C444");
    uint8_t* cb = t.bytes.data() + frame_w * frame_h;
    uint8_t* cr = cb + frame_w * frame_h;
    for (auto _ : state) {
        for (int r = 0; r < frame_h; ++r) {
            const size_t i = static_cast<size_t>(r) * frame_w;
            kernel(t.pixels.data() + i, frame_w, cb + i, cr + i);
        }
        benchmark::DoNotOptimize(t.bytes.data());
    }
}

// Every row of a mono frame through one mono row kernel.
void mono_rows(benchmark::State& state, mono_row_to_host_fn kernel, bool avx2)
{
    if (!runs_here(state, avx2)) return;
    test_frame t("Cmono");
    for (auto _ : state) {
        for (int r = 0; r < frame_h; ++r)
            kernel(t.bytes.data() + static_cast<size_t>(r) * frame_w, frame_w,
                   t.pixels.data() + static_cast<size_t>(r) * frame_w);
        benchmark::DoNotOptimize(t.pixels.data());
    }
}

// Every row of a 10-bit 4:2:2 frame through one 9 to 16-bit pair-row kernel.
void word_pair_rows(benchmark::State& state, word_pair_row_to_host_fn kernel, bool avx2)
{
    if (!runs_here(state, avx2)) return;
    test_frame t("C422p10");
    const uint8_t* cb = t.bytes.data() + 2 * frame_w * frame_h;
    const uint8_t* cr = cb + frame_w * frame_h;
    for (auto _ : state) {
        for (int r = 0; r < frame_h; ++r) {
            const size_t i = static_cast<size_t>(r) * frame_w;
            kernel(t.bytes.data() + 2 * i, cb + i, cr + i, frame_w, 10, t.pixels.data() + i);
        }
        benchmark::DoNotOptimize(t.pixels.data());
    }
}

// Every row of a 16-bit 4:4:4 frame through one full-row kernel.
void word_full_rows(benchmark::State& state, word_full_row_to_host_fn kernel, bool avx2)
{
    if (!runs_here(state, avx2)) return;
    test_frame t("C444p16");
    const uint8_t* cb = t.bytes.data() + 2 * frame_w * frame_h;
    const uint8_t* cr = cb + 2 * frame_w * frame_h;
    for (auto _ : state) {
        for (int r = 0; r < frame_h; ++r) {
            const size_t i = static_cast<size_t>(r) * frame_w;
            kernel(t.bytes.data() + 2 * i, cb + 2 * i, cr + 2 * i, frame_w, 16, t.pixels.data() + i);
        }
        benchmark::DoNotOptimize(t.pixels.data());
    }
}

void word_luma_plane_rows(benchmark::State& state, word_lumas_to_host_fn kernel, bool avx2)
{
    if (!runs_here(state, avx2)) return;
    test_frame t("C422p10");
    std::vector<int16_t> lumas(t.pixels.size());
    for (auto _ : state) {
        for (int r = 0; r < frame_h; ++r) {
            const size_t i = static_cast<size_t>(r) * frame_w;
            kernel(t.bytes.data() + 2 * i, frame_w, 10, lumas.data() + i);
        }
        benchmark::DoNotOptimize(lumas.data());
    }
}

// A result with every sixteenth pixel changed, back to 10-bit lumas and 4:2:0 chroma blocks.
struct word_result {
    test_frame t{"C420p10"};
    std::vector<PIXEL_YC> result = t.pixels;
    std::vector<uint8_t> out = std::vector<uint8_t>(t.bytes.size());
    word_result()
    {
        for (size_t i = 0; i < result.size(); i += 16)
            result[i] = PIXEL_YC{int16_t(result[i].y + 9), int16_t(result[i].cb + 5), result[i].cr};
    }
};

void word_luma_rows(benchmark::State& state, word_luma_row_from_host_fn kernel, bool avx2)
{
    if (!runs_here(state, avx2)) return;
    word_result w;
    for (auto _ : state) {
        for (int r = 0; r < frame_h; ++r) {
            const size_t i = static_cast<size_t>(r) * frame_w;
            kernel(w.result.data() + i, w.t.pixels.data() + i, w.t.bytes.data() + 2 * i, frame_w, 10,
                   w.out.data() + 2 * i);
        }
        benchmark::DoNotOptimize(w.out.data());
    }
}

void word_pair_blocks(benchmark::State& state, word_pair_blocks_from_host_fn kernel, bool avx2)
{
    if (!runs_here(state, avx2)) return;
    word_result w;
    const size_t chroma = 2 * static_cast<size_t>(frame_w) * frame_h;
    const size_t plane = static_cast<size_t>(frame_w / 2) * (frame_h / 2) * 2;
    for (auto _ : state) {
        for (int br = 0; br < frame_h / 2; ++br) {
            const size_t r0 = static_cast<size_t>(2 * br) * frame_w;
            const pixel_rows res{w.result.data() + r0, w.result.data() + r0 + frame_w};
            const pixel_rows inp{w.t.pixels.data() + r0, w.t.pixels.data() + r0 + frame_w};
            const size_t ci = chroma + static_cast<size_t>(br) * frame_w;
            kernel(res, inp, w.t.bytes.data() + ci, w.t.bytes.data() + ci + plane, frame_w / 2, 10, w.out.data() + ci,
                   w.out.data() + ci + plane);
        }
        benchmark::DoNotOptimize(w.out.data());
    }
}

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

#define QUILLFEN_HOST_BENCH(...) \
    BENCHMARK_CAPTURE(__VA_ARGS__)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest)
QUILLFEN_HOST_BENCH(to_host, c420, "C420jpeg");
QUILLFEN_HOST_BENCH(to_host_with_lumas, c420, "C420jpeg");
QUILLFEN_HOST_BENCH(from_host, c420, "C420jpeg");
QUILLFEN_HOST_BENCH(to_host, c422, "C422");
QUILLFEN_HOST_BENCH(from_host, c422, "C422");
QUILLFEN_HOST_BENCH(to_host, c444, "C444");
QUILLFEN_HOST_BENCH(from_host, c444, "C444");
QUILLFEN_HOST_BENCH(to_host, mono, "Cmono");
QUILLFEN_HOST_BENCH(from_host, mono, "Cmono");
QUILLFEN_HOST_BENCH(to_host, c411, "C411");
QUILLFEN_HOST_BENCH(from_host, c411, "C411");
QUILLFEN_HOST_BENCH(to_host, c420p10, "C420p10");
QUILLFEN_HOST_BENCH(from_host, c420p10, "C420p10");
QUILLFEN_HOST_BENCH(to_host, c422p10, "C422p10");
QUILLFEN_HOST_BENCH(from_host, c422p10, "C422p10");
QUILLFEN_HOST_BENCH(to_host, c444p16, "C444p16");
QUILLFEN_HOST_BENCH(from_host, c444p16, "C444p16");
QUILLFEN_HOST_BENCH(to_host, raw, "raw");
QUILLFEN_HOST_BENCH(from_host, raw, "raw");
QUILLFEN_HOST_BENCH(pair_rows, portable, pair_row_to_host_c, false);
QUILLFEN_HOST_BENCH(pair_blocks, portable, pair_blocks_from_host_c, false);
QUILLFEN_HOST_BENCH(luma_rows, portable, luma_row_from_host_c, false);
QUILLFEN_HOST_BENCH(luma_plane_rows, portable, lumas_to_host_c, false);
QUILLFEN_HOST_BENCH(rows_444_to_host, portable, row_444_to_host_c, false);
QUILLFEN_HOST_BENCH(chroma_444_rows, portable, chroma_444_from_host_c, false);
QUILLFEN_HOST_BENCH(mono_rows, portable, mono_row_to_host_c, false);
QUILLFEN_HOST_BENCH(word_pair_rows, portable, word_pair_row_to_host_c, false);
QUILLFEN_HOST_BENCH(word_full_rows, portable, word_full_row_to_host_c, false);
QUILLFEN_HOST_BENCH(word_luma_plane_rows, portable, word_lumas_to_host_c, false);
QUILLFEN_HOST_BENCH(word_luma_rows, portable, word_luma_row_from_host_c, false);
QUILLFEN_HOST_BENCH(word_pair_blocks, portable, word_pair_blocks_from_host_c, false);
#if defined(QUILLFEN_HAVE_X86_ROWS)
QUILLFEN_HOST_BENCH(pair_rows, sse2, pair_row_to_host_sse2, false);
QUILLFEN_HOST_BENCH(pair_blocks, sse2, pair_blocks_from_host_sse2, false);
QUILLFEN_HOST_BENCH(pair_rows, avx2, pair_row_to_host_avx2, true);
QUILLFEN_HOST_BENCH(pair_blocks, avx2, pair_blocks_from_host_avx2, true);
QUILLFEN_HOST_BENCH(luma_rows, avx2, luma_row_from_host_avx2, true);
QUILLFEN_HOST_BENCH(luma_plane_rows, avx2, lumas_to_host_avx2, true);
QUILLFEN_HOST_BENCH(rows_444_to_host, avx2, row_444_to_host_avx2, true);
QUILLFEN_HOST_BENCH(chroma_444_rows, avx2, chroma_444_from_host_avx2, true);
QUILLFEN_HOST_BENCH(mono_rows, avx2, mono_row_to_host_avx2, true);
QUILLFEN_HOST_BENCH(word_pair_rows, avx2, word_pair_row_to_host_avx2, true);
QUILLFEN_HOST_BENCH(word_full_rows, avx2, word_full_row_to_host_avx2, true);
QUILLFEN_HOST_BENCH(word_luma_plane_rows, avx2, word_lumas_to_host_avx2, true);
QUILLFEN_HOST_BENCH(word_luma_rows, avx2, word_luma_row_from_host_avx2, true);
QUILLFEN_HOST_BENCH(word_pair_blocks, avx2, word_pair_blocks_from_host_avx2, true);
#endif

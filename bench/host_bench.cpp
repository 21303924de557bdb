// Command-line host benchmark: the frame conversions of a 720 x 480 frame in each layout and depth,
// whole. The row kernels on their own are timed by `kernel_check --bench`.
//
//   build/<dir>/bench/host_bench --benchmark_repetitions=5 (the "min" rows: best of the runs)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cli/video_format.h"

namespace {

// The conversions' row kernels, of the best set within the cap (QUILLFEN_CPU), as the command
// takes them when its run starts.
const conversion_context& conversions()
{
    static const conversion_context cx = conversion_context_for(cpu_best_set());
    return cx;
}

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
        frame_to_host(conversions(), f, bytes.data(), pixels.data(), frame_w);
    }
};

void to_host(benchmark::State& state, const char* tag)
{
    test_frame t(tag);
    for (auto _ : state) {
        frame_to_host(conversions(), t.f, t.bytes.data(), t.pixels.data(), frame_w);
        benchmark::DoNotOptimize(t.pixels.data());
    }
}

// As the command converts its input: with the luma plane the linked filter reads.
void to_host_with_lumas(benchmark::State& state, const char* tag)
{
    test_frame t(tag);
    std::vector<int16_t> lumas(t.pixels.size());
    for (auto _ : state) {
        frame_to_host(conversions(), t.f, t.bytes.data(), t.pixels.data(), frame_w, lumas.data());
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
        frame_from_host(conversions(), t.f, result.data(), t.pixels.data(), frame_w, t.bytes.data(), out.data());
        benchmark::DoNotOptimize(out.data());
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

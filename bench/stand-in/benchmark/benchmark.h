// A stand-in for the few parts of Google Benchmark that the frame and host benchmarks use, for the
// 32-bit Windows build, whose cross toolchain has no benchmark library: each benchmark runs in
// batches for about a second and the best batch's time per iteration is printed in ms.
// bench/CMakeLists.txt builds the two benchmarks against it where the toolchain has no benchmark
// library (tools/run-windows-bench.sh runs them); a main() comes from BENCHMARK_STAND_IN_MAIN.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace benchmark {

enum TimeUnit { kMillisecond };

struct Counter {
    enum Flags { kIsRate = 1 };
    Counter(double = 0.0, Flags = kIsRate) {}
};

class State {
public:
    explicit State(long iterations) : iterations_(iterations) {}
    struct iterator {
        State* s;
        bool operator!=(const iterator&) const { return !s->skipped_ && s->done_ < s->iterations_; }
        void operator++() { ++s->done_; }
        // A value with a destructor of its own, as the library's, so `for (auto _ : state)` warns of
        // no unused variable.
        struct iteration {
            ~iteration() {}
        };
        iteration operator*() const { return {}; }
    };
    iterator begin()
    {
        start_ = std::chrono::steady_clock::now();
        return iterator{this};
    }
    iterator end() { return iterator{this}; }
    // Called before the loop, the loop does not run and the benchmark is reported as skipped.
    void SkipWithError(const char* why)
    {
        skipped_ = true;
        why_ = why;
    }
    bool skipped() const { return skipped_; }
    const std::string& why() const { return why_; }
    void PauseTiming() { pause_start_ = std::chrono::steady_clock::now(); }
    void ResumeTiming() { paused_ += std::chrono::steady_clock::now() - pause_start_; }
    long iterations() const { return iterations_; }
    // Seconds timed since the loop began, pauses left out.
    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_ - paused_).count();
    }

    struct counter_map {
        Counter& operator[](const std::string&) { return ignored; }
        Counter ignored;
    } counters;

private:
    long iterations_;
    long done_ = 0;
    bool skipped_ = false;
    std::string why_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point pause_start_;
    std::chrono::steady_clock::duration paused_{};
};

template <class T>
inline void DoNotOptimize(T const& value)
{
    asm volatile("" : : "g"(value) : "memory");
}

namespace stand_in {

struct entry {
    std::string name;
    std::function<void(State&)> run;
};

inline std::vector<entry>& registry()
{
    static std::vector<entry> all;
    return all;
}

struct options {
    options* Unit(TimeUnit) { return this; }
    // Extra statistics over repetitions: the stand-in prints its best batch anyway.
    template <typename Statistic>
    options* ComputeStatistics(const char*, Statistic)
    {
        return this;
    }
};

inline options* add(std::string name, std::function<void(State&)> run)
{
    registry().push_back(entry{std::move(name), std::move(run)});
    static options o;
    return &o;
}

// --benchmark_filter=REGEX as the library takes it; other arguments are ignored.
inline int run_all(int argc, char** argv)
{
    std::regex filter(".*");
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0) filter = std::regex(argv[i] + 19);
    for (const entry& e : registry()) {
        if (!std::regex_search(e.name, filter)) continue;
        long n = 1;
        double best = 0.0;
        bool skipped = false;
        for (double spent = 0.0; spent < 1.0 && !skipped;) {
            State s(n);
            e.run(s);
            if (s.skipped()) {
                std::printf("%-32s skipped: %s\n", e.name.c_str(), s.why().c_str());
                skipped = true;
                break;
            }
            const double t = s.seconds();
            spent += t;
            if (best == 0.0 || t / n < best) best = t / n;
            if (t < 0.1) n *= 2;  // batches of at least a tenth of a second
        }
        if (!skipped) std::printf("%-32s %9.3f ms\n", e.name.c_str(), best * 1e3);
    }
    return 0;
}

}  // namespace stand_in
}  // namespace benchmark

#define BENCHMARK_STAND_IN_CAT2(a, b) a##b
#define BENCHMARK_STAND_IN_CAT(a, b) BENCHMARK_STAND_IN_CAT2(a, b)
#define BENCHMARK_CAPTURE(fn, name, ...)                                                 \
    static ::benchmark::stand_in::options* BENCHMARK_STAND_IN_CAT(stand_in_, __LINE__) = \
        ::benchmark::stand_in::add(#fn "/" #name, [](::benchmark::State& s) { fn(s, __VA_ARGS__); })
#define BENCHMARK(fn)                                                                    \
    static ::benchmark::stand_in::options* BENCHMARK_STAND_IN_CAT(stand_in_, __LINE__) = \
        ::benchmark::stand_in::add(#fn, [](::benchmark::State& s) { fn(s); })

#if defined(BENCHMARK_STAND_IN_MAIN)
int main(int argc, char** argv) { return ::benchmark::stand_in::run_all(argc, argv); }
#endif

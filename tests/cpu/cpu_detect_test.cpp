// Processor detection, the start-up level and the level-to-column mapping.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#if (defined(__i386__) || defined(__x86_64__)) && !defined(_WIN32)
#include <csignal>

#include "tests/support/host_signals.h"
#endif

#include "cpu/cpu_detect.h"
#include "state/filter_state.h"
#include "wavelet/wavelet.h"

namespace {

constexpr int cols = static_cast<int>(column_count);

TEST(CpuDetect, LevelFromCpuidAnswers)
{
    constexpr uint32_t sse = 1u << 25, sse3 = 1u;
    struct row {
        bool has_cpuid;
        uint32_t ecx, edx;
        int32_t level;
    };
    const row rows[] = {
        {false, sse3, sse, 0},  // ID flag does not toggle: no CPUID at all
        {true, sse3, 0, 0},     // SSE3 bit without SSE still means no SSE
        {true, 0, sse, 1},      // SSE without SSE3
        {true, sse3, sse, 2},   // both
        {true, ~0u, ~0u, 2},    // unrelated bits do not matter
        {true, ~sse3, ~sse, 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(cpu_level_from_cpuid(r.has_cpuid, r.ecx, r.edx), r.level) << r.ecx << " " << r.edx;
}

TEST(CpuDetect, BuildBaselineNeedsSse2)
{
    // The 32-bit build does its float arithmetic with SSE2: a processor with SSE alone must not filter.
    constexpr uint32_t sse = 1u << 25, sse2 = 1u << 26;
    EXPECT_FALSE(sse2_from_cpuid(false, sse | sse2));
    EXPECT_FALSE(sse2_from_cpuid(true, sse));
    EXPECT_TRUE(sse2_from_cpuid(true, sse | sse2));
    EXPECT_TRUE(cpu_runs_build_baseline());  // every processor that runs these tests has it
}

int probe_calls = 0;
int32_t probe_result = 0;
int32_t fake_probe()
{
    ++probe_calls;
    return probe_result;
}

TEST(CpuDetect, StartUpLevelNeedsTheOperatingSystemProbe)
{
    struct row {
        int32_t detected, flags, level;
        int calls;
    };
    const row rows[] = {
        {0, cpu_feature_os_sse, 0, 0},                    // level 0: the probe is not run
        {1, cpu_feature_os_sse, 1, 1},                    // SSE, OS runs it
        {2, cpu_feature_os_sse | cpu_feature_mmx, 2, 1},  // SSE3, OS runs it
        {2, cpu_feature_intel_sse | cpu_feature_simd_exceptions | cpu_feature_mmx, 0, 1},  // OS probe faulted
        {1, 0, 0, 1},
        {2, cpu_feature_os_sse & ~cpu_feature_intel_sse, 2, 1},  // another vendor: level unaffected
        {3, cpu_feature_os_sse, 0, 0},                           // nothing the detection can give
    };
    for (const row& r : rows) {
        probe_calls = 0;
        probe_result = r.flags;
        EXPECT_EQ(start_up_cpu_level(r.detected, fake_probe), r.level) << r.detected << " " << r.flags;
        EXPECT_EQ(probe_calls, r.calls);
    }
}

TEST(CpuDetect, VendorString)
{
    auto reg = [](const char* s) {
        return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
               uint32_t(uint8_t(s[3])) << 24;
    };
    EXPECT_TRUE(cpu_vendor_is_intel(reg("Genu"), reg("ineI"), reg("ntel")));
    EXPECT_FALSE(cpu_vendor_is_intel(reg("Auth"), reg("enti"), reg("cAMD")));
    EXPECT_FALSE(cpu_vendor_is_intel(reg("Genu"), reg("ntel"), reg("ineI")));  // EBX, EDX, ECX order
}

TEST(CpuDetect, FeaturesFromCpuidAnswers)
{
    auto reg = [](const char* s) {
        return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
               uint32_t(uint8_t(s[3])) << 24;
    };
    const uint32_t intel[3] = {reg("Genu"), reg("ineI"), reg("ntel")};
    const uint32_t other[3] = {reg("Auth"), reg("enti"), reg("cAMD")};
    constexpr uint32_t mmx = 1u << 23, sse = 1u << 25, osxsave = 1u << 27;
    constexpr int32_t os = cpu_feature_os_sse, in = cpu_feature_intel_sse, mm = cpu_feature_mmx;
    struct row {
        const uint32_t* vendor;
        uint32_t ecx, edx, xcr0;
        int32_t flags;
    };
    const row rows[] = {
        {intel, 0, mmx | sse, 0, mm | in | os},     // no OSXSAVE: the system runs SSE (this code does)
        {intel, osxsave, sse, 0x3, in | os},        // XCR0 holds the SSE state
        {intel, osxsave, sse, 0x1, in},             // x87 only: the system does not keep SSE registers
        {other, osxsave, mmx | sse, 0x7, mm | os},  // another vendor
        {intel, osxsave, mmx, 0x3, mm},             // no SSE: neither SSE bit, whatever XCR0 says
        {intel, ~0u, ~0u, ~0u, mm | in | os},       // no exceptions bit: only a probe can tell
    };
    for (const row& r : rows)
        EXPECT_EQ(cpu_features_from_cpuid(r.vendor[0], r.vendor[1], r.vendor[2], r.ecx, r.edx, r.xcr0), r.flags)
            << std::hex << r.ecx << " " << r.edx << " " << r.xcr0;
}

#if defined(__i386__) || defined(__x86_64__)
TEST(CpuDetect, LevelOnThisMachine)
{
    __builtin_cpu_init();
    const int32_t expected = !__builtin_cpu_supports("sse") ? 0 : __builtin_cpu_supports("sse3") ? 2 : 1;
    EXPECT_EQ(detect_cpu_level(), expected);
    const int32_t flags = query_cpu_features();
    EXPECT_NE(flags & cpu_feature_os_sse, 0) << "this operating system runs SSE";
    EXPECT_EQ(flags & cpu_feature_simd_exceptions, 0) << "only a probe can tell";
    EXPECT_EQ((flags & cpu_feature_mmx) != 0, __builtin_cpu_supports("mmx") != 0);
    EXPECT_EQ((flags & cpu_feature_intel_sse) != 0, __builtin_cpu_is("intel") && __builtin_cpu_supports("sse"));
    EXPECT_EQ(cpu_start_up_level(), expected) << "this processor and system run SSE";
#if defined(_WIN32)
    // The exception probes find what the queries find, and the exceptions besides.
    const int32_t probed = probe_cpu_features();
    EXPECT_EQ(probed & ~cpu_feature_simd_exceptions, flags);
    EXPECT_NE(probed & cpu_feature_simd_exceptions, 0) << "a divide by zero arrives as a floating-point exception";
#endif
}

// The exception probe unmasks divide-by-zero and faults on purpose; the caller's control word,
// its masks, rounding mode and sticky flags included, comes back unchanged, as it does from a start.
TEST(CpuDetect, MxcsrUnchangedByProbesAndStartUp)
{
    const uint32_t original = _mm_getcsr();
    for (uint32_t csr : {0x1f80u, 0x9fc0u, 0x7f81u, 0x1d80u}) {
        _mm_setcsr(csr);
#if defined(_WIN32)
        probe_cpu_features();
        EXPECT_EQ(_mm_getcsr(), csr) << std::hex << csr;
#endif
        filter_state st;
        filter_init_state(st, cpu_best_set());
        EXPECT_EQ(_mm_getcsr(), csr) << std::hex << csr;
        filter_exit_state(st);
    }
    _mm_setcsr(original);
}
#endif

TEST(CpuDetect, StartUpSetsTheLevelAndWhetherKernelsRun)
{
    filter_state st;
    ASSERT_EQ(filter_init_state(st, cpu_best_set()), 1);
    EXPECT_EQ(st.cpu_level, start_up_cpu_level(detect_cpu_level(), query_cpu_features));
    EXPECT_EQ(st.kernels_usable, !wavelet_table_needs_sse() || st.cpu_level >= 1);
    EXPECT_TRUE(filter_state_ready(st));
    filter_exit_state(st);
    EXPECT_FALSE(filter_state_ready(st));
}

// Records started on many threads at once (the VapourSynth plug-in and the command's workers do
// this) each come out as one started alone.
void expect_concurrent_starts_match_one_alone()
{
    filter_state alone;
    ASSERT_EQ(filter_init_state(alone, cpu_best_set()), 1);
    struct start {
        bool started;
        int32_t cpu_level;
        cpu_set kernel_set;
        bool kernels_usable;
    };
    constexpr int threads = 16;
    constexpr int rounds = 25;
    std::vector<std::vector<start>> seen(threads);
    std::atomic<int> waiting{threads};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            // Every thread starts its first record at the same moment.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            for (int r = 0; r < rounds; ++r) {
                filter_state st;
                const bool started = filter_init_state(st, cpu_best_set()) == 1;
                seen[t].push_back({started, st.cpu_level, st.kernel_set, st.kernels_usable});
                filter_exit_state(st);
            }
        });
    }
    for (std::thread& th : pool) th.join();

    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(rounds));
        for (int r = 0; r < rounds; ++r) {
            const start& s = seen[t][r];
            EXPECT_TRUE(s.started) << "thread " << t << " round " << r;
            EXPECT_EQ(s.cpu_level, alone.cpu_level) << "thread " << t << " round " << r;
            EXPECT_EQ(s.kernel_set, alone.kernel_set) << "thread " << t << " round " << r;
            EXPECT_EQ(s.kernels_usable, alone.kernels_usable) << "thread " << t << " round " << r;
        }
    }
    filter_exit_state(alone);
}

TEST(CpuDetect, RecordsStartedOnManyThreadsAtOnceMatchOneStartedAlone)
{
#if (defined(__i386__) || defined(__x86_64__)) && !defined(_WIN32)
    struct sigaction ill_before {};
    struct sigaction fpe_before {};
    sigaction(SIGILL, nullptr, &ill_before);
    sigaction(SIGFPE, nullptr, &fpe_before);
#endif
    expect_concurrent_starts_match_one_alone();
#if (defined(__i386__) || defined(__x86_64__)) && !defined(_WIN32)
    struct sigaction ill_after {};
    struct sigaction fpe_after {};
    sigaction(SIGILL, nullptr, &ill_after);
    sigaction(SIGFPE, nullptr, &fpe_after);
    EXPECT_EQ(ill_after.sa_handler, ill_before.sa_handler) << "SIGILL is the host's";
    EXPECT_EQ(fpe_after.sa_handler, fpe_before.sa_handler) << "SIGFPE is the host's";
#endif
}

#if (defined(__i386__) || defined(__x86_64__)) && !defined(_WIN32)
// A host thread that handles its own SIGFPE (as a JIT or a trapping maths library does) keeps
// every one of its signals while the filter's records start on other threads: starting a record
// touches no process-wide handler.
TEST(CpuDetect, HostThreadRecoversFromItsOwnSigfpeWhileRecordsStartElsewhere)
{
    struct sigaction previous {};
    ASSERT_TRUE(install_host_fpe_handler(&previous));
    const long before = host_signals.load();

    constexpr int divisions = 20000;
    std::atomic<bool> dividing{true};
    std::atomic<int> recovered{0};
    std::thread host([&] {
        sigjmp_buf here;
        host_recovery = &here;
        for (int i = 0; i < divisions; ++i) {
            if (sigsetjmp(here, 1) == 0) {
                divide_by(0);
            } else {
                recovered.fetch_add(1);
            }
        }
        host_recovery = nullptr;
        dividing.store(false);
    });
    std::vector<std::thread> starters;
    std::atomic<int> records{0};
    for (int t = 0; t < 8; ++t) {
        starters.emplace_back([&] {
            do {
                filter_state st;
                filter_init_state(st, cpu_best_set());
                filter_exit_state(st);
                records.fetch_add(1);
            } while (dividing.load());
        });
    }
    host.join();
    for (std::thread& th : starters) th.join();

    struct sigaction now {};
    sigaction(SIGFPE, &previous, &now);
    EXPECT_EQ(recovered.load(), divisions);
    EXPECT_EQ(host_signals.load() - before, divisions)
        << "every SIGFPE reached the host's handler, and only the host's";
    EXPECT_EQ(now.sa_handler, host_fpe_handler) << "the host's handler stayed in place";
    EXPECT_GE(records.load(), 8);
}
#endif

#if (defined(__i386__) || defined(__x86_64__)) && defined(_WIN32)
// The AviUtl module makes every start run the exception probes; the records come out as before,
// on many threads at once too (a host may load the module into a threaded process).
TEST(CpuDetect, StartsWithTheExceptionProbesMatchStartsWithout)
{
    filter_state before;
    ASSERT_EQ(filter_init_state(before, cpu_best_set()), 1);
    cpu_start_up_with_exception_probes();
    EXPECT_EQ(cpu_start_up_level(), before.cpu_level);
    expect_concurrent_starts_match_one_alone();
    filter_exit_state(before);
}
#endif

TEST(KernelTable, LevelsSelectColumnsInsideTheTable)
{
    struct row {
        int32_t level, column;
    };
    const row rows[] = {{0, column_sse},  {1, column_sse},       {2, column_sse3},     {3, column_sse},
                        {-1, column_sse}, {INT_MAX, column_sse}, {INT_MIN, column_sse}};
    for (const row& r : rows) {
        EXPECT_EQ(wavelet_column_for_level(r.level), r.column) << r.level;
        for (int op = op_d4_forward; op <= op_d4_approx_inverse; ++op)
            EXPECT_EQ(wavelet_transform(static_cast<wavelet_op>(op), r.level),
                      wavelet_ops[op * cols + r.column].transform);
        EXPECT_EQ(wavelet_copy_line(r.level), wavelet_ops[op_copy_line * cols + r.column].copy);
        EXPECT_EQ(wavelet_suppress(r.level), wavelet_ops[op_suppress_dot_pattern * cols + r.column].suppress);
    }
    // Both columns share one copy routine and one suppressor; every entry is filled.
    EXPECT_EQ(wavelet_ops[op_copy_line * cols].copy, wavelet_ops[op_copy_line * cols + 1].copy);
    EXPECT_EQ(wavelet_ops[op_suppress_dot_pattern * cols].suppress,
              wavelet_ops[op_suppress_dot_pattern * cols + 1].suppress);
    for (int i = 0; i < wavelet_ops_size; ++i) EXPECT_NE(wavelet_ops[i].transform, nullptr) << i;
}

}  // namespace

// suppress_dot_pattern on small runs whose outcome is known: the alternating runs and their
// limits, what blocks a pattern and what does not, one-sided matches, and what the call leaves in
// line_a and in the untouched first half.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/cpu_detect.h"
#include "state/filter_state.h"
#include "tests/wavelet/wavelet_test_support.h"
#include "wavelet/wavelet.h"

using namespace wavelet_test;

namespace {

// Length of one run and half of the line under test: each line holds 2 * n floats, with the run in
// the upper half.
constexpr int n = 16;

std::vector<float> alternating(float magnitude)
{
    std::vector<float> c(n);
    for (int i = 0; i < n; ++i) c[static_cast<size_t>(i)] = i % 2 == 0 ? magnitude : -magnitude;
    return c;
}

// +100, -100, +100, -100, +100 at positions 0..4, then a flat 1000: position 0 can match only
// forward and position 4 only backward.
std::vector<float> short_run(int changed_at = -1, float value = 0.0f)
{
    // The flat 1000 shares no sign change with itself, so positions 5 and up stay as they are, and
    // position 2 has no four alternating neighbours on either side.
    std::vector<float> c(n, 1000.0f);
    for (int i = 0; i < 5; ++i) c[static_cast<size_t>(i)] = i % 2 == 0 ? 100.0f : -100.0f;
    if (changed_at >= 0) c[static_cast<size_t>(changed_at)] = value;
    return c;
}

// Takes the run by value, so the caller's copy keeps its coefficients.
std::vector<float> with_zeros(std::vector<float> c, std::initializer_list<int> at)
{
    for (int i : at) c[static_cast<size_t>(i)] = 0.0f;
    return c;
}

struct suppress_case {
    const char* name;
    std::vector<float> run;
    float lim_far, lim_mid, lim_near;
    std::vector<float> expected;
};

std::vector<suppress_case> cases()
{
    // Only the signs keep this run unchanged: from the 40 at position 7, the next four values
    // differ by at most 39, below all three limits.
    const std::vector<float> one_sign = {5, 80, 300, 12, 7, 900, 40, 41, 42, 1, 2, 3, 250, 250, 251, 0};
    // With magnitude 150, neighbours at odd distances differ by 150 - (-150) = 300 and those at
    // even distances by 0. A lim_near of 300 therefore rejects the run and 301 accepts it, so the
    // comparison is strict. Where a run already holds a zero at position 2 or 4, the expected list
    // names that position too, because it stays zero.
    return {
        {"alternating 100: every coefficient", alternating(100), 340, 250, 600, std::vector<float>(n, 0.0f)},
        {"alternating 400: distance-1 difference too large", alternating(400), 340, 250, 600, alternating(400)},
        {"difference equal to lim_near fails", alternating(150), 340, 250, 300, alternating(150)},
        {"difference just below lim_near passes", alternating(150), 340, 250, 301, std::vector<float>(n, 0.0f)},
        {"one side suffices: 0 forward, 4 backward", short_run(), 340, 250, 600, with_zeros(short_run(), {0, 4})},
        {"zero at distance 1 and 3 blocks", short_run(1, 0.0f), 340, 250, 600, short_run(1, 0.0f)},
        {"zero at distance 2 does not block", short_run(2, 0.0f), 340, 250, 600, with_zeros(short_run(), {0, 2, 4})},
        {"zero at distance 4 does not block", short_run(4, 0.0f), 340, 250, 600, with_zeros(short_run(), {0, 4})},
        {"one sign throughout: unchanged", one_sign, 340, 250, 600, one_sign},
    };
}

struct suppressor {
    std::string name;
    suppress_fn* fn;
};

std::vector<suppressor> suppressors()
{
    std::vector<suppressor> out = {{"twin", suppress_dot_pattern_c}};
    // A table that needs SSE is called only at a sufficient processor level; otherwise the entry
    // is left out and the remaining ones still run. The argument is not the column number: 2
    // selects what is labelled column 1.
    if (!wavelet_table_needs_sse() || detect_cpu_level() >= 1) out.push_back({"column 0", wavelet_suppress(0)});
    if (!wavelet_table_needs_sse() || detect_cpu_level() >= 2) out.push_back({"column 1", wavelet_suppress(2)});
    return out;
}

TEST(SuppressDotPattern, RunsAndLimits)
{
    filter_state st;
    ASSERT_EQ(filter_init_state(st, cpu_best_set()), 1);
    for (const suppress_case& sc : cases()) {
        for (const suppressor& s : suppressors()) {
            SCOPED_TRACE(std::string(sc.name) + ", " + s.name);
            guarded_line line(2 * n);
            for (int i = 0; i < n; ++i) line[i] = 1.5f * static_cast<float>(i) - 3.0f;  // the half left alone
            for (int i = 0; i < n; ++i) line[n + i] = sc.run[static_cast<size_t>(i)];
            const std::vector<float> first_half(line.data(), line.data() + n);
            // One state serves all runs, so line_a is refilled each time; otherwise a previous
            // result could pass for this one.
            for (int i = 0; i < 1024; ++i) st.line_a[i] = -12345.0f;  // what earlier users left there

            s.fn(suppress_work_of(st), n, line.data(), sc.lim_far, sc.lim_mid, sc.lim_near);

            const std::vector<float> got(line.data() + n, line.data() + 2 * n);
            EXPECT_EQ(got, sc.expected);
            for (int i = 0; i < n; ++i) {
                // Vector equality treats -0 and +0 as equal, so the bits are compared here.
                // Coefficients that were zero on input are skipped, since nothing cleared them.
                if (sc.expected[static_cast<size_t>(i)] == 0.0f && sc.run[static_cast<size_t>(i)] != 0.0f) {
                    EXPECT_EQ(float_bits(got[static_cast<size_t>(i)]), 0u) << "cleared to +0 at " << i;
                }
            }
            EXPECT_EQ(std::vector<float>(line.data(), line.data() + n), first_half);
            EXPECT_EQ(line.guard_damage(), "");
            EXPECT_EQ(std::vector<float>(st.line_a, st.line_a + n), got) << "line_a holds the result";
            // Past the n results the sentinel must survive, which catches a write that runs beyond
            // the run's length.
            for (int i = n; i < 1024; ++i) ASSERT_EQ(st.line_a[i], -12345.0f) << "line_a touched at " << i;
        }
    }
    filter_exit_state(st);
}

}  // namespace

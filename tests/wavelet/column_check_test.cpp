// Both columns of wavelet_ops, operation by operation, against the scalar twins, checkasm style:
// random lines of the lengths the passes use and the minimum lengths, guard bands around every
// destination, the source unchanged, MXCSR unchanged. Replay a run with QUILLFEN_CHECK_SEED=<seed>.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "cpu/cpu_detect.h"
#include "state/filter_state.h"
#include "tests/wavelet/wavelet_test_support.h"
#include "wavelet/wavelet.h"

using namespace wavelet_test;

namespace {

// Whether this machine can run column col of the table.
bool column_runs_here(int col)
{
    // A table without SSE forms holds plain scalar code, so the CPU level does not matter.
    if (!wavelet_table_needs_sse()) return true;
    const int32_t level = detect_cpu_level();
    return col == column_sse ? level >= 1 : level >= 2;
}

// Returns the whole register, status flags included. Without SSE it returns 0 both before and
// after a call, so the comparison in the test holds trivially.
uint32_t read_mxcsr()
{
#if defined(__SSE__)
    return _mm_getcsr();
#else
    return 0;
#endif
}

// Column 1 sums the four products of an analysis output as (t0+t1)+(t2+t3). Where the sum
// cancels, that order and the twin's ((t0+t1)+t2)+t3 can lie many units in the last place of the
// result apart, so column 1 is checked bit for bit against these references, which take the
// twin's values wherever the column must match it (the double-precision end).
float pairwise_sum(float t0, float t1, float t2, float t3)
{
    // The order shows with the terms 1e8, 1, -1e8, 1: each pair rounds the 1 away and the result
    // is 0, while the left fold gives 1.
    const float lo = t0 + t1;
    const float hi = t2 + t3;
    return lo + hi;
}

// Approximations go to dst[0, m) and details to dst[m, n), both from the same four samples.
void d4_forward_pairwise(const float* x, int32_t n, float* dst)
{
    const float h0 = 0.482962906f, h1 = 0.836516321f, h2 = 0.224143863f, h3 = -0.129409522f;
    const int32_t m = n / 2;
    for (int32_t k = 0; k < m; ++k) {
        // Only the last k wraps: with n = 16 and k = 7 the samples are 14, 15, 0 and 1.
        const float x0 = x[2 * k], x1 = x[2 * k + 1], x2 = x[(2 * k + 2) % n], x3 = x[(2 * k + 3) % n];
        dst[k] = pairwise_sum(h0 * x0, h1 * x1, h2 * x2, h3 * x3);
        dst[m + k] = pairwise_sum(h3 * x0, -h2 * x1, h1 * x2, -h0 * x3);
    }
}

void d4_approx_forward_pairwise(const float* x, int32_t n, float* dst)
{
    const float h0 = 0.482962906f, h1 = 0.836516321f, h2 = 0.224143863f, h3 = -0.129409522f;
    // The twin runs first to supply the last four approximations, and the loop then overwrites the
    // ones before them. With n = 16 the loop replaces dst[0] to dst[3] and keeps dst[4] to dst[7].
    // Its highest index is 2 * (m - 5) + 4 = n - 6, so it needs no wrap.
    d4_approx_forward_c(x, n, dst);
    for (int32_t k = 0; k < n / 2 - 4; ++k)
        dst[k] = pairwise_sum(h0 * x[2 * k + 1], h1 * x[2 * k + 2], h2 * x[2 * k + 3], h3 * x[2 * k + 4]);
}

struct transform_case {
    wavelet_op op;
    const char* name;
    d4_transform_fn* twin;
    d4_transform_fn* sse3_reference;  // what column 1 must equal bit for bit
    bool forward;                     // length is n (else m, and the line holds 2m floats)
};

// The inverse operations list the twin twice because both columns must match it; only the forward
// ones need a pairwise reference.
const transform_case transform_cases[] = {
    {op_d4_forward, "d4_forward", d4_forward_c, d4_forward_pairwise, true},
    {op_d4_inverse, "d4_inverse", d4_inverse_c, d4_inverse_c, false},
    {op_d4_approx_forward, "d4_approx_forward", d4_approx_forward_c, d4_approx_forward_pairwise, true},
    {op_d4_approx_inverse, "d4_approx_inverse", d4_approx_inverse_c, d4_approx_inverse_c, false},
};

// Comparing bits tells 0.0 from -0.0 and lets a NaN equal itself, neither of which a float
// comparison does.
std::vector<uint32_t> line_bits(const guarded_line& l)
{
    std::vector<uint32_t> b;
    for (float f : l.values()) b.push_back(float_bits(f));
    return b;
}

const fill_kind all_fills[] = {fill_kind::luma, fill_kind::signed_zeros, fill_kind::large, fill_kind::tiny};

// Lists at most the first eight differing positions, in decimal and as bits. The counter moves
// only on a difference, because && skips it for equal values. got must be at least as long as
// want.
std::string diff_map(const std::vector<float>& want, const std::vector<float>& got)
{
    std::ostringstream s;
    int shown = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        if (float_bits(want[i]) != float_bits(got[i]) && shown++ < 8) {
            s << "  [" << i << "] twin " << want[i] << " (0x" << std::hex << float_bits(want[i]) << ") got " << std::dec
              << got[i] << " (0x" << std::hex << float_bits(got[i]) << std::dec << ")\n";
        }
    }
    return s.str();
}

TEST(KernelCheck, TransformsMatchTwinInEveryColumn)
{
    // One generator feeds all cases in turn, so adding or reordering cases, lengths or fills
    // changes the data of those after them for the same seed.
    std::mt19937 rng(check_seed());
    for (const transform_case& tc : transform_cases) {
        const int lengths_forward[] = {16, 24, 512, 1024};
        // Inverse lengths count coefficients per half, so both lists describe lines of 16, 24, 512
        // and 1024 floats.
        const int lengths_inverse[] = {8, 12, 256, 512};
        const int* lengths = tc.forward ? lengths_forward : lengths_inverse;
        for (int li = 0; li < 4; ++li) {
            const int len = lengths[li];
            const int line = tc.forward ? len : 2 * len;
            for (fill_kind fill : all_fills) {
                guarded_line src(line), prior(line), want(line), want_sse3(line);
                fill_random(src.data(), line, fill, rng);
                fill_random(prior.data(), line, fill_kind::luma, rng);  // what the destination held
                const std::vector<float> src_copy = src.values();
                // Every destination starts with the same contents. An element that the twin leaves
                // alone, such as the second half in d4_approx_forward, then matches only if the
                // column leaves it alone too.
                for (int i = 0; i < line; ++i) want[i] = want_sse3[i] = prior[i];
                tc.twin(src.data(), len, want.data());
                tc.sse3_reference(src.data(), len, want_sse3.data());

                for (int col = 0; col < column_count; ++col) {
                    if (!column_runs_here(col)) continue;
                    SCOPED_TRACE(std::string(tc.name) + " column " + std::to_string(col) + " length " +
                                 std::to_string(len) + " " + fill_name(fill));
                    guarded_line got(line);
                    for (int i = 0; i < line; ++i) got[i] = prior[i];
                    // Read right before the call, so that floating-point work done by the twins or
                    // an earlier column does not count as a change.
                    const uint32_t csr = read_mxcsr();
                    // The table is stored row by row, one row of column_count entries per
                    // operation.
                    wavelet_ops[static_cast<int>(tc.op) * column_count + col].transform(src.data(), len, got.data());
                    EXPECT_EQ(read_mxcsr(), csr);
                    EXPECT_EQ(got.guard_damage(), "");
                    EXPECT_EQ(src.values(), src_copy) << "source changed";
                    // Without the x86 forms both columns hold the twins.
                    const guarded_line& expected = col == column_sse3 && wavelet_table_needs_sse() ? want_sse3 : want;
                    EXPECT_EQ(line_bits(got), line_bits(expected)) << diff_map(expected.values(), got.values());
                }
            }
        }
    }
}

TEST(KernelCheck, CopyLineInEveryColumn)
{
    // The offset gives this test its own random sequence, apart from the one in the transform
    // test.
    std::mt19937 rng(check_seed() + 1);
    for (int n : {8, 16, 256, 512, 1024}) {
        guarded_line src(n), want(n);
        fill_random(src.data(), n, fill_kind::signed_zeros, rng);
        copy_line_c(want.data(), src.data(), n);
        for (int col = 0; col < column_count; ++col) {
            if (!column_runs_here(col)) continue;
            SCOPED_TRACE("copy_line column " + std::to_string(col) + " n " + std::to_string(n));
            guarded_line got(n);
            // The selector is 2 for column_sse3 and 0 for the other column.
            wavelet_copy_line(col == column_sse3 ? 2 : 0)(got.data(), src.data(), n);
            EXPECT_EQ(got.guard_damage(), "");
            // The bits are compared with the source itself, so a copy that loses the sign of a
            // zero fails.
            for (int i = 0; i < n; ++i) ASSERT_EQ(float_bits(got[i]), float_bits(src[i])) << i;
        }
    }
}

// Coefficients that alternate in sign with magnitudes scattered around the limits, with zeros and
// sign breaks, so that the patterns hold at some positions and fail at others.
void fill_dot_run(float* c, int n, std::mt19937& rng)
{
    std::uniform_real_distribution<float> mag(0.0f, 500.0f);
    std::uniform_int_distribution<int> pick(0, 15);
    for (int i = 0; i < n; ++i) {
        // One draw out of 16 decides the kind: 0 to 7 give magnitudes from 100 to 200, 8 to 14
        // from 100 to 600, 14 also breaks the alternation of signs, and 15 gives a zero of either
        // sign.
        const int p = pick(rng);
        float v = 100.0f + mag(rng) * (p < 8 ? 0.2f : 1.0f);
        if (i % 2 != 0) v = -v;
        if (p == 14) v = -v;
        if (p == 15) v = (i % 3 == 0) ? -0.0f : 0.0f;
        c[i] = v;
    }
}

TEST(KernelCheck, SuppressDotPatternInEveryColumn)
{
    std::mt19937 rng(check_seed() + 2);
    filter_state st;
    // The routines work on buffers inside this state, so it has to be set up before
    // suppress_work_of is used.
    ASSERT_EQ(filter_init_state(st, cpu_best_set()), 1);
    for (int n : {8, 16, 512}) {
        for (int round = 0; round < 4; ++round) {
            // The routine changes its line in place. The first n floats get arbitrary values and
            // the second n the coefficients made for the pattern.
            guarded_line twin_line(2 * n);
            std::uniform_real_distribution<float> any(-1000.0f, 1000.0f);
            for (int i = 0; i < n; ++i) twin_line[i] = any(rng);
            if (round == 3)
                fill_random(twin_line.data() + n, n, fill_kind::luma, rng);
            else
                fill_dot_run(twin_line.data() + n, n, rng);
            // Taken before the twin overwrites the line, so that each column can start from the
            // same input.
            const std::vector<float> entry = twin_line.values();
            // In round 1 lim_far lies below 100, the smallest nonzero magnitude fill_dot_run
            // makes; the other rounds use 340, inside its range.
            const float lim_far = round == 1 ? 90.0f : 340.0f, lim_mid = 250.0f, lim_near = 600.0f;

            // The marker shows which elements of line_a are written: all 1024 are compared later,
            // so a column that writes more or fewer than the twin fails unless it happens to write
            // the same bits.
            for (int i = 0; i < 1024; ++i) st.line_a[i] = -7.0f;
            suppress_dot_pattern_c(suppress_work_of(st), n, twin_line.data(), lim_far, lim_mid, lim_near);
            // Copied out because the columns below reuse st.line_a.
            const std::vector<float> twin_line_a(st.line_a, st.line_a + 1024);

            for (int col = 0; col < column_count; ++col) {
                if (!column_runs_here(col)) continue;
                SCOPED_TRACE("suppress_dot_pattern column " + std::to_string(col) + " n " + std::to_string(n) +
                             " round " + std::to_string(round));
                guarded_line got(2 * n);
                for (int i = 0; i < 2 * n; ++i) got[i] = entry[i];
                for (int i = 0; i < 1024; ++i) st.line_a[i] = -7.0f;
                // Cleared for each column, so that the limits found afterwards were stored by this
                // call and are not left over from the twin or the column before.
                for (int i = 0; i < 4; ++i) st.lim_far_vec[i] = st.lim_mid_vec[i] = st.lim_near_vec[i] = 0.0f;
                wavelet_suppress(col == column_sse3 ? 2 : 0)(suppress_work_of(st), n, got.data(), lim_far, lim_mid,
                                                             lim_near);
                EXPECT_EQ(got.guard_damage(), "");
                for (int i = 0; i < 2 * n; ++i) ASSERT_EQ(float_bits(got[i]), float_bits(twin_line[i])) << i;
                for (int i = 0; i < 1024; ++i) ASSERT_EQ(float_bits(st.line_a[i]), float_bits(twin_line_a[i])) << i;
                // Each limit must end up in all four elements of its vector, whichever column ran.
                for (int i = 0; i < 4; ++i) {
                    EXPECT_EQ(st.lim_far_vec[i], lim_far);
                    EXPECT_EQ(st.lim_mid_vec[i], lim_mid);
                    EXPECT_EQ(st.lim_near_vec[i], lim_near);
                }
            }
        }
    }
    filter_exit_state(st);
}

}  // namespace

// How the passes turn float results into luma.
#include <cmath>

#include <gtest/gtest.h>

#include "passes/pass_support.h"

namespace {

struct conversion_case {
    double value;
    int16_t luma;
};

class luma_conversion : public testing::TestWithParam<conversion_case> {};

// Truncation toward zero, then the low 16 bits read as signed; values beyond the 32-bit range and
// NaN give 0, the low bits of the x86 conversion's 0x80000000.
TEST_P(luma_conversion, truncates_toward_zero_and_keeps_the_low_16_bits)
{
    const conversion_case k = GetParam();
    EXPECT_EQ(truncate_to_luma(k.value), k.luma) << k.value;
}

INSTANTIATE_TEST_SUITE_P(cases, luma_conversion,
                         testing::Values(conversion_case{7.9, 7}, conversion_case{-3.7, -3},
                                         conversion_case{7.5 + 0.5, 8}, conversion_case{7.4 + 0.5, 7},
                                         conversion_case{-2.7 + 0.5, -2},
                                         // In single precision 0.49999997f + 0.5f would round up to 1.
                                         conversion_case{static_cast<double>(0.49999997f) + 0.5, 0},
                                         conversion_case{-0.99, 0}, conversion_case{40000.25, -25536},
                                         conversion_case{-32769.5, 32767}, conversion_case{2147483647.9, -1},
                                         conversion_case{-2147483648.9, 0}, conversion_case{2147483648.0, 0},
                                         conversion_case{1e300, 0}, conversion_case{-1e300, 0},
                                         conversion_case{NAN, 0}));

struct candidate_case {
    float rebuilt;
    int16_t luma;
};

class vertical_candidates : public testing::TestWithParam<candidate_case> {};

// The half is added exactly: a rebuilt 0.49999997 stays 0, where a single-precision sum would give 1.
TEST_P(vertical_candidates, add_a_half_exactly_and_truncate_toward_zero)
{
    const candidate_case k = GetParam();
    EXPECT_EQ(vertical_candidate(k.rebuilt), k.luma) << k.rebuilt;
}

INSTANTIATE_TEST_SUITE_P(cases, vertical_candidates,
                         testing::Values(candidate_case{0.49999997f, 0}, candidate_case{7.5f, 8},
                                         candidate_case{7.4f, 7}, candidate_case{-2.7f, -2}, candidate_case{-0.5f, 0},
                                         candidate_case{-1.5f, -1}, candidate_case{4095.49976f, 4095}));

}  // namespace

// The fast classifier against classify_dot_pixel on random neighbourhoods built to sit near the
// thresholds: same result and same output pixel, for every offset and random track values.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pipeline/pipeline.h"
#include "pipeline/pipeline_fast.h"
#include "tests/fast/stage_setup.h"

namespace {

TEST(fast_classifier, agrees_with_the_plain_classifier)
{
    constexpr int32_t w = 5, h = 7, max_w = 6;  // pixel under test at (3, 2)
    std::mt19937 rng(4242);
    test_filter tf;
    int(&track)[8] = tf.track;
    const FILTER& filter = tf.filter;
    const FILTER_PROC_INFO info = frame_info(w, h, max_w);
    int32_t repaired = 0, static_places = 0;
    for (int32_t round = 0; round < 60000; ++round) {
        for (int& t : track) t = static_cast<int>(rng() % 11);
        // Dot patterns of random amplitude over a random base, with noise of random size: this
        // reaches every combination of the condition bits.
        const int32_t base = static_cast<int32_t>(rng() % 2000) - 500;
        const int32_t amplitude = static_cast<int32_t>(rng() % 160);
        const int32_t noise = 1 + static_cast<int32_t>(rng() % (rng() % 2 != 0 ? 8 : 400));
        const int32_t chroma_noise = 1 + static_cast<int32_t>(rng() % 900);
        std::vector<PIXEL_YC> frames[3];
        for (int32_t f = 0; f < 3; ++f) {
            frames[f].resize(static_cast<size_t>(h) * max_w);
            for (int32_t r = 0; r < h; ++r) {
                for (int32_t c = 0; c < max_w; ++c) {
                    const int32_t sign = ((r + c + f) & 1) != 0 ? 1 : -1;
                    const int32_t y = base + sign * amplitude + static_cast<int32_t>(rng() % noise) - noise / 2;
                    frames[f][static_cast<size_t>(r) * max_w + c] = {
                        static_cast<int16_t>(y),
                        static_cast<int16_t>(static_cast<int32_t>(rng() % chroma_noise) - chroma_noise / 2),
                        static_cast<int16_t>(static_cast<int32_t>(rng() % chroma_noise) - chroma_noise / 2)};
                }
            }
        }
        const size_t at = 3 * max_w + 2;
        const classifier_thresholds t = thresholds_of(&filter).classifier;
        for (int32_t offset = -1; offset <= 1; ++offset) {
            PIXEL_YC want{1, 2, 3}, got{4, 5, 6};
            const int32_t r_plain = classify_dot_pixel(thresholds_of(&filter).classifier, &info, &frames[0][at],
                                                       &frames[1][at], &frames[2][at], &want, offset);
            const int32_t r_fast =
                classify_dot_pixel_fast(t, max_w, &frames[0][at], &frames[1][at], &frames[2][at], &got, offset);
            ASSERT_EQ(r_plain, r_fast) << "round " << round << " offset " << offset;
            ASSERT_EQ(want, got) << "round " << round << " offset " << offset;
            if (r_plain != 0 && !(want == frames[1][at])) ++repaired;
            if (r_plain != 0 && offset == 0 && want == frames[1][at]) ++static_places;
        }
    }
    // Both outcomes must have been reached often, or the comparison proves little.
    EXPECT_GT(repaired, 1000);
    EXPECT_GT(static_places, 1000);
}

}  // namespace

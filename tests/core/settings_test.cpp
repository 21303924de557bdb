// The settings table and the thresholds built from it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "state/settings.h"

namespace {

// Pins the thresholds that frame_thresholds_for derives from a settings record, then holds
// settings_problem and the README to the rows of setting_descriptions. The expected thresholds are
// literals, so a changed default or scale needs an edit here. The other two tests walk the table,
// so a new row is picked up without one, provided the README gains the same row in the same place.
TEST(settings, the_defaults_give_the_known_thresholds_and_zero_gives_zero)
{
    const frame_thresholds d = frame_thresholds_for(default_settings());
    EXPECT_EQ(d.classifier.block, 250);
    EXPECT_EQ(d.classifier.area_luma, 350);
    EXPECT_EQ(d.classifier.area_chroma, 350);
    EXPECT_EQ(d.classifier.pairs, 100);
    EXPECT_EQ(d.classifier.contrast, 50);
    EXPECT_EQ(d.classifier.smooth, 20);
    EXPECT_EQ(d.mask, 20);
    // Exact equality works because the expected side repeats the product in single precision; the
    // literal 0.2f is a different value.
    EXPECT_EQ(d.detail_gain, 20.0f * 0.01f);
    EXPECT_LT(d.detail_gain, 0.2f);  // the single-precision value just below 0.2
    EXPECT_EQ(d.luma_change, 100);
    EXPECT_EQ(d.vertical_neighbour, 40.0f);
    EXPECT_EQ(d.vertical_change, 20.0f);
    EXPECT_EQ(d.vertical_same_sign, 100.0f);
    EXPECT_EQ(d.vertical_opposite_sign, 250.0f);
    EXPECT_EQ(d.horizontal_neighbour, 200);
    EXPECT_EQ(d.horizontal_temporal, 100);
    EXPECT_EQ(d.scene_change_repairs, 960);
    EXPECT_TRUE(d.vertical_pass && d.horizontal_pass && d.scene_change && !d.show_check);

    quillfen_settings zero{};
    const frame_thresholds z = frame_thresholds_for(zero);
    EXPECT_EQ(z.classifier.block, 0);
    // This limit has a fixed part: 250 with every setting at zero, 350 at the defaults.
    EXPECT_EQ(z.classifier.area_chroma, 250);
    EXPECT_EQ(z.detail_gain, 0.0f);
    EXPECT_EQ(z.scene_change_repairs, 0);
    EXPECT_FALSE(z.vertical_pass || z.horizontal_pass || z.scene_change || z.show_check);

    quillfen_settings ten = default_settings();
    // Only levels go to 10. The switches keep their defaults, since they take just 0 or 1.
    for (const setting_description& s : setting_descriptions)
        if (s.kind == setting_kind::level) ten.*s.member = 10;
    const frame_thresholds t = frame_thresholds_for(ten);
    // These three are twice their values at the defaults: 250 to 500, 200 to 400 and 350 to 700.
    EXPECT_EQ(t.vertical_opposite_sign, 500.0f);
    EXPECT_EQ(t.horizontal_neighbour, 400);
    EXPECT_EQ(t.classifier.area_luma, 700);
}

TEST(settings, every_value_in_range_passes_and_every_value_outside_is_named)
{
    EXPECT_EQ(settings_problem(default_settings()), "");
    for (const setting_description& s : setting_descriptions) {
        // Fresh defaults for each row, so a complaint can only concern the setting under test.
        quillfen_settings v = default_settings();
        for (int32_t x = s.minimum; x <= s.maximum; ++x) {
            v.*s.member = x;
            EXPECT_EQ(settings_problem(v), "") << s.name << " " << x;
        }
        // A switch set to 2 must give its name and then "must be 0 or 1, not 2". The maximum has
        // to stay below the int32_t limit, or this sum overflows.
        v.*s.member = s.maximum + 1;
        EXPECT_EQ(settings_problem(v), std::string(s.name) + " must be " + std::to_string(s.minimum) +
                                           (s.kind == setting_kind::level ? " to " : " or ") +
                                           std::to_string(s.maximum) + ", not " + std::to_string(s.maximum + 1));
    }
}

// The README's table of settings, one row per setting, in the table's order:
// | `name` | `--flag` | label | range | default | meaning |
TEST(settings, the_readme_table_is_the_settings_table)
{
    std::ifstream in(QUILLFEN_SOURCE_DIR "/README.md");
    ASSERT_TRUE(in) << "README.md";
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(in, line)) {
        // rfind from position 0 tests the start of the line. Requiring a flag cell as well leaves
        // out headings and tables without flags.
        if (line.rfind("| `", 0) == 0 && line.find("| `--") != std::string::npos) rows.push_back(line);
    }
    // Stops on a wrong count, because the loop below indexes rows by setting number.
    ASSERT_EQ(rows.size(), static_cast<size_t>(setting_count));
    for (int32_t i = 0; i < setting_count; ++i) {
        const setting_description& s = setting_descriptions[i];
        const std::string range = s.kind == setting_kind::level
                                      ? std::to_string(s.minimum) + " to " + std::to_string(s.maximum)
                                      : std::string("0 or 1");
        // The whole line is compared, so even spacing or a reworded meaning must match.
        const std::string want = std::string("| `") + s.name + "` | `" + s.flag + "` | " + s.label + " | " + range +
                                 " | " + std::to_string(s.default_value) + " | " + s.meaning + " |";
        EXPECT_EQ(rows[static_cast<size_t>(i)], want);
    }
}

}  // namespace

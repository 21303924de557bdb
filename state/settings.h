// The filter's twelve settings, written once: their table (name, label, flag, kind, range, default,
// meaning), the record a host fills, and the thresholds built from it once a frame. Every host's
// argument list, the plug-in's filter description, the command's options and --help come from the
// table; the stages below see the thresholds record only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The largest frame the filter takes: its work lines hold 1024 samples, its column line 512.
inline constexpr int32_t filter_max_w = 720;
inline constexpr int32_t filter_max_h = 480;

// The settings of one frame, each a whole number: the eight levels from 0 to 10, the four
// switches 0 (off) or 1 (on).
struct quillfen_settings {
    int32_t a;                   // dot classifier: block, area and pair thresholds
    int32_t b;                   // dot classifier: contrast threshold
    int32_t c;                   // change mask threshold and temporal detail gain
    int32_t j;                   // luma restore threshold
    int32_t vertical_a;          // vertical dot reduction: neighbour and change thresholds
    int32_t vertical_b;          // vertical dot reduction: coefficient limits
    int32_t horizontal;          // horizontal dot reduction: neighbour and temporal thresholds
    int32_t scene_change_count;  // scene change: fewest shifted repairs a frame keeps, x 192
    int32_t vertical_pass;       // switch: the vertical dot reduction runs
    int32_t horizontal_pass;     // switch: the horizontal dot reduction runs
    int32_t scene_change;        // switch: the scene-change tries and clean-up
    int32_t check;               // switch: the diagnostic picture
};

enum class setting_kind : int32_t {
    level,  // a whole number from minimum to maximum (a track bar in the editor)
    on_off  // 0 or 1 (a check box in the editor)
};

struct setting_description {
    const char* name;          // the argument's name in scripts: "vertical_a"
    const char* label;         // the editor's label, UTF-8: "縦A"
    const char* aviutl_label;  // the same in code page 932, the editor's bytes
    const char* flag;          // the command's option: "--vertical-a" ("--no-vertical" for a switch on by default)
    setting_kind kind;
    int32_t minimum;
    int32_t maximum;
    int32_t default_value;
    const char* meaning;  // one line of at most 54 characters, for --help and the README
    int32_t quillfen_settings::*member;
};

inline constexpr int32_t level_count = 8;   // the editor's track bars, in table order first
inline constexpr int32_t switch_count = 4;  // then its check boxes
inline constexpr int32_t setting_count = level_count + switch_count;

// The table, in the editor's order: the eight levels, then the four switches.
inline constexpr setting_description setting_descriptions[setting_count] = {
    {"a", "A", "A", "--a", setting_kind::level, 0, 10, 5, "dot repair limits (0: only the line reductions act)",
     &quillfen_settings::a},
    {"b", "B", "B", "--b", setting_kind::level, 0, 10, 5, "classifier: contrast limit", &quillfen_settings::b},
    {"c", "C", "C", "--c", setting_kind::level, 0, 10, 5, "change mask limit and temporal detail gain",
     &quillfen_settings::c},
    {"j", "J", "J", "--j", setting_kind::level, 0, 10, 5, "luma restore: neighbour change that keeps a repair",
     &quillfen_settings::j},
    {"vertical_a", "縦A", "\x8F\x63\x41", "--vertical-a", setting_kind::level, 0, 10, 5,
     "vertical reduction: neighbour and change limits", &quillfen_settings::vertical_a},
    {"vertical_b", "縦B", "\x8F\x63\x42", "--vertical-b", setting_kind::level, 0, 10, 5,
     "vertical reduction: coefficient limits", &quillfen_settings::vertical_b},
    {"horizontal", "横", "\x89\xA1", "--horizontal", setting_kind::level, 0, 10, 5,
     "horizontal reduction: neighbour and time limits", &quillfen_settings::horizontal},
    {"scene_change_count", "ｼｰﾝCHG", "\xBC\xB0\xDD\x43\x48\x47", "--scene-change-count", setting_kind::level, 0, 10, 5,
     "scene change: fewest shifted repairs kept, x 192", &quillfen_settings::scene_change_count},
    {"vertical_pass", "縦方向ドット低減", "\x8F\x63\x95\xFB\x8C\xFC\x83\x68\x83\x62\x83\x67\x92\xE1\x8C\xB8",
     "--no-vertical", setting_kind::on_off, 0, 1, 1, "the vertical dot reduction", &quillfen_settings::vertical_pass},
    {"horizontal_pass", "横方向ドット低減", "\x89\xA1\x95\xFB\x8C\xFC\x83\x68\x83\x62\x83\x67\x92\xE1\x8C\xB8",
     "--no-horizontal", setting_kind::on_off, 0, 1, 1, "the horizontal dot reduction",
     &quillfen_settings::horizontal_pass},
    {"scene_change", "シーンチェンジ", "\x83\x56\x81\x5B\x83\x93\x83\x60\x83\x46\x83\x93\x83\x57", "--no-scene-change",
     setting_kind::on_off, 0, 1, 1, "the scene-change tries and clean-up", &quillfen_settings::scene_change},
    {"check", "Check", "Check", "--check", setting_kind::on_off, 0, 1, 0, "a diagnostic picture of what was treated",
     &quillfen_settings::check},
};

// Every setting at its default.
constexpr quillfen_settings default_settings()
{
    quillfen_settings s{};
    for (const setting_description& d : setting_descriptions) s.*d.member = d.default_value;
    return s;
}

// Empty when every setting is within its range; else one line naming the first that is not
// ("vertical_a must be 0 to 10, not 11"). Values out of range are refused, never clamped.
std::string settings_problem(const quillfen_settings& s);

// The values a frame's stages compare with, formed from the settings once a frame. Those marked
// 16-bit are the low 16 bits of the product read as signed (none wraps for settings in range).
// The dot classifier's thresholds, all 16-bit.
struct classifier_thresholds {
    int32_t contrast;     // b x 10
    int32_t block;        // a x 50
    int32_t smooth;       // c x 4
    int32_t area_luma;    // a x 70
    int32_t area_chroma;  // a x 20 + 250
    int32_t pairs;        // a x 20
};

struct frame_thresholds {
    classifier_thresholds classifier;
    // The change mask: a pixel is a candidate where the detection image moved its luma by more.
    int32_t mask;  // c x 4, 16-bit
    // The temporal detail pass's gain: c x 4.0 x 0.01 in single precision, 0 to 0.4.
    float detail_gain;
    // The luma restore.
    int32_t luma_change;  // j x 20, 16-bit
    // The repair pass's scene-change clean-up: fewer shifted repairs than this are all undone.
    int32_t scene_change_repairs;  // scene_change_count x 192, 32-bit
    // The vertical dot reduction: 32-bit products in single precision.
    float vertical_neighbour;      // vertical_a x 8
    float vertical_change;         // vertical_a x 4
    float vertical_same_sign;      // vertical_b x 20
    float vertical_opposite_sign;  // vertical_b x 50
    // The horizontal dot reduction.
    int16_t horizontal_neighbour;  // horizontal x 40, 16-bit
    int16_t horizontal_temporal;   // horizontal x 20, 16-bit
    // The switches.
    bool vertical_pass;
    bool horizontal_pass;
    bool scene_change;
    bool show_check;
};

frame_thresholds frame_thresholds_for(const quillfen_settings& s);

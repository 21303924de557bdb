/*
 * Maps script parameter names onto the filter table's track bars and check boxes, and words the
 * messages for values or frame sizes that don't fit. A row's is_switch picks the array and its
 * index the slot, so range, default and check all start from the same row.
 */
#include "frame_server/served_settings.h"

#include <cstdio>
#include <iterator>

#include "frames/frame_conversion.h"

// The index restarts at 0 with the switches, because check boxes have arrays of their own.
const served_setting served_settings[track_count + check_count] = {
    {"a", false, 0},
    {"b", false, 1},
    {"c", false, 2},
    {"j", false, 3},
    {"vertical_a", false, 4},
    {"vertical_b", false, 5},
    {"horizontal", false, 6},
    {"scene_change_count", false, 7},
    {"vertical_pass", true, 0},
    {"horizontal_pass", true, 1},
    {"scene_change", true, 2},
    {"check", true, 3},
};
static_assert(std::size(served_settings) == track_count + check_count);

int setting_low(const FILTER_DLL& table, const served_setting& s) { return s.is_switch ? 0 : table.track_s[s.index]; }

int setting_high(const FILTER_DLL& table, const served_setting& s) { return s.is_switch ? 1 : table.track_e[s.index]; }

int setting_default(const FILTER_DLL& table, const served_setting& s)
{
    return s.is_switch ? table.check_default[s.index] : table.track_default[s.index];
}

std::string setting_problem(const FILTER_DLL& table, const served_setting& s, int64_t value)
{
    const int low = setting_low(table, s);
    const int high = setting_high(table, s);
    // Compared as 64 bits: 4294967297 is refused here, where narrowing to int first would make it
    // 1.
    if (value >= low && value <= high) return std::string();
    return std::string(s.name) + " must be " + std::to_string(low) + (s.is_switch ? " or " : " to ") +
           std::to_string(high) + ", not " + std::to_string(value);
}

std::string served_size_problem(int w, int h, std::string (*crop_call)(int w, int h, int x, int y))
{
    std::string message = frame_size_problem(w, h);
    const std::string example = "ffmpeg -vf crop=";
    const size_t at = message.find(example);
    int cw = 0;
    int ch = 0;
    int x = 0;
    int y = 0;
    int used = 0;
    // The npos test must come first, as the scan starts at that offset. %n isn't counted in the 4.
    if (at == std::string::npos ||
        std::sscanf(message.c_str() + at + example.size(), "%d:%d:%d:%d%n", &cw, &ch, &x, &y, &used) != 4)
        return message;
    // For "crop=640:480:0:0", used is 11, so 16 + 11 characters are replaced and any text around
    // them stays.
    return message.replace(at, example.size() + static_cast<size_t>(used), crop_call(cw, ch, x, y));
}

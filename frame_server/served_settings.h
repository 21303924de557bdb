// The filter's settings as a frame-server plug-in's parameters, named alike in every server so that
// a script can be ported word for word: the eight track bars (0 to 10), then the four check boxes,
// in the filter's own order. Ranges and defaults come from the filter table.
#pragma once

#include <cstdint>
#include <string>

#include "aviutl/filter_table.h"
#include "host/host_records.h"

struct served_setting {
    const char* name;
    bool is_switch;
    int index;  // into the track bars or the check boxes
};

extern const served_setting served_settings[track_count + check_count];

int setting_low(const FILTER_DLL& table, const served_setting& s);
int setting_high(const FILTER_DLL& table, const served_setting& s);
int setting_default(const FILTER_DLL& table, const served_setting& s);
// Empty where value is in the setting's range, else "a must be 0 to 10, not 11".
std::string setting_problem(const FILTER_DLL& table, const served_setting& s, int64_t value);

// The frame-size message (frame_size_problem) with its crop example, the command line's
// "ffmpeg -vf crop=W:H:X:Y", written as the server's own call: crop_call(w, h, x, y).
std::string served_size_problem(int w, int h, std::string (*crop_call)(int w, int h, int x, int y));

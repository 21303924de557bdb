// The thresholds the stages get for the settings of an editor's filter object, for tests that
// drive single stages with the test host's track bars and check boxes.
#pragma once

#include "aviutl/frame_proc.h"
#include "state/settings.h"

inline frame_thresholds thresholds_of(const FILTER* filter) { return frame_thresholds_for(settings_of(filter)); }

// An editor's track bars and check boxes holding s, in the settings table's order; with
// default_settings(), the controls as the editor starts them.
inline void set_editor_controls(const quillfen_settings& s, int (&track)[level_count], int (&check)[switch_count])
{
    int32_t level = 0;
    int32_t box = 0;
    for (const setting_description& d : setting_descriptions) {
        (d.kind == setting_kind::level ? track[level++] : check[box++]) = s.*d.member;
    }
}

// The thresholds the stages get for the settings of an editor's filter object, for tests that
// drive single stages with the test host's track bars and check boxes.
#pragma once

#include "aviutl/frame_proc.h"
#include "state/settings.h"

inline frame_thresholds thresholds_of(const FILTER* filter) { return frame_thresholds_for(settings_of(filter)); }

// The temporal dot classifier with its thresholds formed once per frame, beside the plain one
// (classify_dot_pixel in pipeline.h, dot_classifier.cpp): the repair pass's fast form and the
// pixel kernels' scalar twins judge pixels with it.
#pragma once

#include <cstdint>

#include "host/pixel.h"
#include "state/settings.h"

// classify_dot_pixel with the thresholds formed beforehand: the same result and the same out.
int32_t classify_dot_pixel_fast(const classifier_thresholds& t, int32_t max_w, const PIXEL_YC* earlier,
                                const PIXEL_YC* middle, const PIXEL_YC* later, PIXEL_YC* out, int32_t current_offset);

// The repair pass, the plain form: marked pixels through the classifier, then the scene-change clean-up.
#include "pipeline/pipeline.h"
#include "pipeline/stage_support.h"

namespace {

void copy_row(const PIXEL_YC* src, PIXEL_YC* dst, int32_t i, int32_t w, int32_t max_w)
{
    for (int32_t j = 0; j < w; ++j) {
        dst[pixel_index(i, j, max_w)] = src[pixel_index(i, j, max_w)];
    }
}

// Sum of repair_marks two rows above and below (i, j) and beside it; rows i-1 and i+1 take no part.
int32_t ring_count(const int16_t* marks, int32_t i, int32_t j, int32_t max_w)
{
    return ring_sum(marks, i, j, max_w, 2);
}

// Undoes the repairs from shifted triples that stand isolated in their ring, then all of them when
// the frame keeps fewer than the threshold.
void scene_change_cleanup(const frame_thresholds& t, const FILTER_PROC_INFO* proc_info, const int16_t* repair_marks,
                          int32_t shifted_repairs)
{
    const int32_t w = proc_info->w;
    const int32_t h = proc_info->h;
    const int32_t max_w = proc_info->max_w;
    const PIXEL_YC* edit = proc_info->ycp_edit;
    PIXEL_YC* temp = proc_info->ycp_temp;

    for (int32_t i = 2; i < h - 2; ++i) {
        if (w > 0) {
            temp[pixel_index(i, 0, max_w)] = edit[pixel_index(i, 0, max_w)];
        }
        for (int32_t j = 1; j < w - 1; ++j) {
            const std::ptrdiff_t at = pixel_index(i, j, max_w);
            // A reverted pixel keeps its mark, so it still counts in its neighbours' rings.
            if (repair_marks[at] == 1 && ring_count(repair_marks, i, j, max_w) < 3) {
                temp[at] = edit[at];
                shifted_repairs = shifted_repairs - 1;
            }
        }
    }

    const int32_t frame_threshold = t.scene_change_repairs;
    if (shifted_repairs < frame_threshold) {
        for (int32_t i = 0; i < h; ++i) {
            for (int32_t j = 0; j < w; ++j) {
                const std::ptrdiff_t at = pixel_index(i, j, max_w);
                if (repair_marks[at] == 1) {
                    temp[at] = edit[at];
                }
            }
        }
    }
}

}  // namespace

void repair_pass(const frame_thresholds& t, const FILTER_PROC_INFO* proc_info, const PIXEL_YC* prev2_frame,
                 const PIXEL_YC* prev_frame, const PIXEL_YC* next_frame, const PIXEL_YC* next2_frame,
                 const int16_t* change_mask, int16_t* repair_marks)
{
    const int32_t w = proc_info->w;
    const int32_t h = proc_info->h;
    const int32_t max_w = proc_info->max_w;
    const PIXEL_YC* edit = proc_info->ycp_edit;
    PIXEL_YC* temp = proc_info->ycp_temp;
    const bool scene_change = t.scene_change;
    const bool show_check = t.show_check;
    int32_t shifted_repairs = 0;

    for (int32_t i = 0; i < h; ++i) {
        // The classifier reads two rows above and below; rows nearer the edge are copied. In frames
        // of fewer than five rows that is every row.
        if (i < 2 || i > h - 3) {
            copy_row(edit, temp, i, w, max_w);
            continue;
        }
        for (int32_t j = 0; j < w; ++j) {
            const std::ptrdiff_t at = pixel_index(i, j, max_w);
            PIXEL_YC* out = temp + at;
            if (change_mask[at] <= 0) {
                *out = edit[at];
                if (show_check) {
                    out->cb = 0;
                    out->cr = 0;
                }
                continue;
            }
            // Each try names frame n's place in its triple, so when none settles the pixel out
            // holds frame n's pixel.
            if (classify_dot_pixel(t.classifier, proc_info, prev_frame + at, edit + at, next_frame + at, out, 0) != 0) {
                if (show_check) {
                    out->cb = check_full_chroma;
                    out->cr = 0;
                }
                continue;
            }
            if (!scene_change) {
                continue;
            }
            if (classify_dot_pixel(t.classifier, proc_info, prev2_frame + at, prev_frame + at, edit + at, out, 1) !=
                    0 ||
                classify_dot_pixel(t.classifier, proc_info, edit + at, next_frame + at, next2_frame + at, out, -1) !=
                    0) {
                repair_marks[at] = 1;
                shifted_repairs = shifted_repairs + 1;
                if (show_check) {
                    out->cb = 0;
                    out->cr = check_full_chroma;
                }
            }
        }
    }

    if (scene_change) {
        scene_change_cleanup(t, proc_info, repair_marks, shifted_repairs);
    }
}

// The temporal detail pass: builds the detection image that the change mask compares with the frame.
//
// Each pixel's temporal detail (a high-pass across the previous, current and next frame) goes into
// plane_a; the image of these details is filtered along the rows and down the columns, attenuating
// what varies quickly in both directions; each pixel is then rebuilt from its filtered detail and
// its luma stored in ycp_temp.

#include "passes/passes.h"
#include "passes/pass_support.h"
#include "state/filter_state.h"
#include "wavelet/wavelet.h"

namespace {

// Index of the kept coefficient: detail 1 of the 8-sample vector, covering samples 2 to 5 (p, p, c, n).
constexpr int32_t kept_detail = 5;
// The sample of the current frame in the rebuilt vector.
constexpr int32_t current_sample = 4;

// Four copies of p, then c, then three copies of n.
void load_temporal_vector(float* vec, int16_t p, int16_t c, int16_t n)
{
    vec[0] = static_cast<float>(p);
    vec[1] = static_cast<float>(p);
    vec[2] = static_cast<float>(p);
    vec[3] = static_cast<float>(p);
    vec[4] = static_cast<float>(c);
    vec[5] = static_cast<float>(n);
    vec[6] = static_cast<float>(n);
    vec[7] = static_cast<float>(n);
}

// Filters the detail half (columns 512 to 1023) of a plane down its columns. Every line entry from
// h on is zeroed before the column goes through the transforms, so plane rows from h on never count.
void filter_plane_columns(filter_state& st, int32_t level, float* plane, int32_t h)
{
    const d4_kernels d4 = d4_kernels_for_level(level);
    float* const line_a = st.line_a;
    float* const line_b = st.line_b;
    float* const line_c = st.line_c;
    const float gain = st.detail_gain;

    for (int32_t k = 512; k < 1024; ++k) {
        for (int32_t r = 0; r < h; ++r) {
            line_b[r] = plane_row(plane, r)[k];
        }
        for (int32_t r = h; r < 1024; ++r) {
            line_b[r] = 0.0f;
        }
        d4.forward(line_b, 1024, line_c);
        d4.approx_inverse(line_c, 512, line_a);
        d4.forward(line_a, 1024, line_b);
        // The column details of both sample phases are scaled.
        for (int32_t m = 512; m < 1024; ++m) {
            line_b[m] = line_b[m] * gain;
            line_c[m] = line_c[m] * gain;
        }
        d4.inverse(line_b, 512, line_a);
        d4.approx_forward(line_a, 1024, line_c);  // new approximations beside the scaled details
        d4.inverse(line_c, 512, line_b);
        for (int32_t r = 0; r < h; ++r) {
            plane_row(plane, r)[k] = line_b[r];
        }
    }
}

}  // namespace

void temporal_detail_pass(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info, const PIXEL_YC* prev_frame,
                          const PIXEL_YC* next_frame)
{
    const int32_t w = proc_info->w;
    const int32_t h = proc_info->h;
    const int32_t max_w = proc_info->max_w;
    const PIXEL_YC* const edit = proc_info->ycp_edit;
    PIXEL_YC* const temp = proc_info->ycp_temp;
    float* const line_a = st.line_a;
    float* const line_b = st.line_b;
    float* const line_c = st.line_c;

    // Stage 1: the detection image, one kept coefficient per pixel, zero past the row's end.
    for (int32_t i = 0; i < h; ++i) {
        float* const row = plane_row(st.plane_a, i);
        for (int32_t j = 0; j < w; ++j) {
            const std::ptrdiff_t at = pixel_index(i, j, max_w);
            load_temporal_vector(line_b, prev_frame[at].y, edit[at].y, next_frame[at].y);
            d4_forward_scalar(line_b, 8, line_c);
            row[j] = line_c[kept_detail];
        }
        for (int32_t j = w; j < plane_row_floats; ++j) {
            row[j] = 0.0f;
        }
    }

    // Stage 2: row analysis. plane_b keeps the even-phase analysis (A, D); plane_a receives the
    // analysis of the smooth part rebuilt one sample late (A', D').
    const d4_kernels d4 = d4_kernels_for_level(level);
    for (int32_t i = 0; i < h; ++i) {
        float* const row_a = plane_row(st.plane_a, i);
        float* const row_b = plane_row(st.plane_b, i);
        d4.forward(row_a, 1024, row_b);
        d4.approx_inverse(row_b, 512, line_a);
        d4.forward(line_a, 1024, row_a);
    }

    // Stages 3 and 4: the row details of both phases, filtered down the columns. The last column of
    // plane_b leaves its rebuilt line in line_b[8, 1024) for the line passes of this frame.
    filter_plane_columns(st, level, st.plane_a, h);
    filter_plane_columns(st, level, st.plane_b, h);

    // Stage 5: row synthesis back into plane_a.
    for (int32_t i = 0; i < h; ++i) {
        float* const row_a = plane_row(st.plane_a, i);
        float* const row_b = plane_row(st.plane_b, i);
        d4.inverse(row_a, 512, line_a);
        d4.approx_forward(line_a, 1024, row_b);  // new approximations beside the filtered D
        d4.inverse(row_b, 512, row_a);
    }

    // Stage 6: rebuild each pixel's vector with its filtered detail; keep the current frame's sample.
    for (int32_t i = 0; i < h; ++i) {
        const float* const row = plane_row(st.plane_a, i);
        for (int32_t j = 0; j < w; ++j) {
            const std::ptrdiff_t at = pixel_index(i, j, max_w);
            load_temporal_vector(line_b, prev_frame[at].y, edit[at].y, next_frame[at].y);
            d4_forward_scalar(line_b, 8, line_c);
            line_c[kept_detail] = row[j];
            d4_inverse_scalar(line_c, line_c + 4, 4, line_b);
            temp[at].y = truncate_to_luma(line_b[current_sample]);
        }
    }
}

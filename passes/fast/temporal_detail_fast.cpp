// The temporal detail pass, fast: the plane columns go through the transforms several at a time,
// one column per lane, instead of being gathered one by one with a 4096-byte stride; the per-pixel
// vectors compute only the coefficient and the sample the pass keeps.
//
// Column lines hold data in rows 0 to h-1 and +0.0 beyond. The transforms spread that support by a
// few entries per step (and the wrap-around carries a little to the far end), so every step
// computes only the outputs whose inputs are not all +0.0; the others are +0.0 in the plain pass as
// well and are stored as such. Column groups whose data are all +0.0 come out all +0.0 and are left
// as they are.

#include <cmath>
#include <cstring>

#include "passes/fast/fast_passes.h"
#include "passes/pass_support.h"
#include "passes/passes.h"
#include "wavelet/filter_state.h"
#include "wavelet/wavelet.h"

namespace {

constexpr int32_t line_n = 1024;
constexpr int32_t line_m = 512;

// Entries [0, head) and [tail, size) of a line may be nonzero; those between are +0.0.
struct support {
    int32_t head;
    int32_t tail;
};

// Which outputs each transform must compute, given where its inputs may be nonzero (see the
// lane-block contract in d4_lanes.h). Every bound errs on the side of computing more.
support forward_support(support x, int32_t n)
{
    const int32_t m = n / 2;
    support out{(x.head + 1) / 2, x.tail < n ? std::max(0, (x.tail - 3) / 2) : m};
    if (x.head > 0 || x.tail < n) out.tail = std::min(out.tail, m - 1);  // the last pair wraps
    return out;
}

support approx_inverse_support(support a, int32_t m)
{
    return {std::min(2 * m, std::max(4, 2 * a.head + 4)), a.tail < m ? 2 * a.tail : 2 * m};
}

// Output pairs of d4_inverse; the samples are twice these.
support inverse_support(support a, support d, int32_t m)
{
    const int32_t head = std::max(a.head, d.head);
    const int32_t tail = std::min(a.tail, d.tail);
    return {std::min(m, std::max(2, head + 1)), tail < m ? tail : m};
}

support approx_forward_support(support x, int32_t n)
{
    const int32_t m = n / 2;
    return {x.head / 2, std::min(m - 4, x.tail < n ? std::max(0, (x.tail - 4) / 2) : m)};
}

support pairs_to_samples(support s) { return {2 * s.head, 2 * s.tail}; }

// The supports of one column's eight steps, from the column's h data rows.
struct column_plan {
    support analysis;        // step 2: d4_forward of the loaded column, both halves of line_c
    support smooth;          // step 3: d4_approx_inverse into line_a
    support late_analysis;   // step 4: d4_forward into line_b, both halves
    support late_rebuilt;    // step 6: d4_inverse into line_a (pairs)
    support new_approx;      // step 7: d4_approx_forward into line_c[0, 512)
    support rebuilt;         // step 8: d4_inverse into line_b (pairs)
};

column_plan plan_columns(int32_t h, bool skip_zeros)
{
    if (!skip_zeros) {
        const support all_coefficients{line_m, line_m};
        return {all_coefficients, {line_n, line_n}, all_coefficients, all_coefficients, all_coefficients,
                all_coefficients};
    }
    column_plan p;
    p.analysis = forward_support({h, line_n}, line_n);
    p.smooth = approx_inverse_support(p.analysis, line_m);
    p.late_analysis = forward_support(p.smooth, line_n);
    p.late_rebuilt = inverse_support(p.late_analysis, p.late_analysis, line_m);
    p.new_approx = approx_forward_support(pairs_to_samples(p.late_rebuilt), line_n);
    p.rebuilt = inverse_support(p.new_approx, p.analysis, line_m);
    return p;
}

// Scales the detail half of a lane block where it may be nonzero.
void scale_details(float* block, int32_t lanes, support s, float gain)
{
    auto scale_rows = [&](int32_t from, int32_t to) {
        float* v = block + static_cast<std::ptrdiff_t>(line_m + from) * lanes;
        const int32_t count = (to - from) * lanes;
        for (int32_t i = 0; i < count; ++i) v[i] = v[i] * gain;
    };
    scale_rows(0, std::min(s.head, s.tail));
    scale_rows(s.tail, line_m);
}

bool all_positive_zero(const float* v, int32_t count)
{
    uint32_t bits = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t b;
        std::memcpy(&b, v + i, sizeof b);
        bits |= b;
    }
    return bits == 0;
}

// Plane columns k0 .. k0 + lanes - 1 of rows 0 .. h-1 into a lane block and back; a fixed lane
// count lets the copies of a row's few floats compile to plain vector moves.
template <int32_t L>
void move_rows(float* to, int32_t to_stride, const float* from, int32_t from_stride, int32_t h)
{
    for (int32_t r = 0; r < h; ++r) {
        float* const t = to + static_cast<std::ptrdiff_t>(r) * to_stride;
        const float* const f = from + static_cast<std::ptrdiff_t>(r) * from_stride;
        for (int32_t l = 0; l < L; ++l) t[l] = f[l];
    }
}

void move_lanes(float* to, int32_t to_stride, const float* from, int32_t from_stride, int32_t h, int32_t lanes)
{
    if (lanes == 8) {
        move_rows<8>(to, to_stride, from, from_stride, h);
    } else if (lanes == 4) {
        move_rows<4>(to, to_stride, from, from_stride, h);
    } else {
        for (int32_t r = 0; r < h; ++r) {
            std::memcpy(to + static_cast<std::ptrdiff_t>(r) * to_stride, from + static_cast<std::ptrdiff_t>(r) * from_stride,
                        sizeof(float) * lanes);
        }
    }
}

void copy_lane(float* line, const float* block, int32_t lanes, int32_t lane)
{
    for (int32_t r = 0; r < line_n; ++r) line[r] = block[r * lanes + lane];
}

// Columns 512 to 1023 of a plane, as the plain pass filters them one at a time. With
// leaves_lines the last column's lines are left in line_a, line_b and line_c as the plain pass
// leaves them.
void filter_plane_columns_fast(filter_state& st, const fast_work& fw, float* plane, int32_t h, bool leaves_lines)
{
    const d4_lanes_ops& ops = *fw.lanes;
    const int32_t lanes = ops.lanes;
    const float gain = st.detail_gain;
    // +0.0 times the gain stays +0.0 only for a finite gain with a clear sign bit.
    const column_plan plan = plan_columns(h, !std::signbit(gain) && std::isfinite(gain));

    float* const x = fw.block_x;
    float* const a = fw.block_a;
    float* const b = fw.block_b;
    float* const c = fw.block_c;
    std::memset(x + static_cast<std::ptrdiff_t>(h) * lanes, 0, sizeof(float) * (line_n - h) * lanes);

    for (int32_t k0 = line_m; k0 < line_n; k0 += lanes) {
        const bool last = k0 + lanes == line_n;
        move_lanes(x, lanes, plane + k0, plane_row_floats, h, lanes);
        if (!(leaves_lines && last) && all_positive_zero(x, h * lanes)) {
            continue;  // every step gives +0.0 again: the plane keeps its zeros
        }
        ops.forward(x, line_n, c, plan.analysis.head, plan.analysis.tail);
        ops.approx_inverse(c, line_m, a, plan.smooth.head, plan.smooth.tail);
        ops.forward(a, line_n, b, plan.late_analysis.head, plan.late_analysis.tail);
        scale_details(b, lanes, plan.late_analysis, gain);
        scale_details(c, lanes, plan.analysis, gain);
        ops.inverse(b, line_m, a, plan.late_rebuilt.head, plan.late_rebuilt.tail);
        ops.approx_forward(a, line_n, c, plan.new_approx.head, plan.new_approx.tail);
        ops.inverse(c, line_m, b, plan.rebuilt.head, plan.rebuilt.tail);
        move_lanes(plane + k0, plane_row_floats, b, lanes, h, lanes);
        if (leaves_lines && last) {
            copy_lane(st.line_a, a, lanes, lanes - 1);
            copy_lane(st.line_b, b, lanes, lanes - 1);
            copy_lane(st.line_c, c, lanes, lanes - 1);
        }
    }
}

// The plain pass's per-pixel vectors, for the one pixel whose vectors stay in line_b and line_c.
void rebuild_pixel_plain(filter_state& st, float p, float c, float n, float f, PIXEL_YC& out)
{
    float* const vb = st.line_b;
    float* const vc = st.line_c;
    vb[0] = vb[1] = vb[2] = vb[3] = p;
    vb[4] = c;
    vb[5] = vb[6] = vb[7] = n;
    d4_forward_scalar(vb, 8, vc);
    vc[5] = f;
    d4_inverse_scalar(vc, vc + 4, 4, vb);
    out.y = truncate_to_luma(vb[4]);
}

}  // namespace

void temporal_detail_pass_fast(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info,
                               const PIXEL_YC* prev_frame, const PIXEL_YC* next_frame)
{
    const int32_t w = proc_info->w;
    const int32_t h = proc_info->h;
    const int32_t max_w = proc_info->max_w;
    fast_work* const fw = fast_work_for(st);
    if (fw == nullptr || wavelet_column_for_level(level) != column_sse || w < 1 || h < 1) {
        temporal_detail_pass(st, level, proc_info, prev_frame, next_frame);
        return;
    }
    const PIXEL_YC* const edit = proc_info->ycp_edit;
    PIXEL_YC* const temp = proc_info->ycp_temp;

    // Stages 1 and 2 row by row, so that each row is analysed while it is still in the cache: the
    // kept coefficient of every pixel, zero past the row's end, then the row analysis through the
    // widest line operations that run here. No row depends on another in either stage.
    const d4_line_ops& d4 = *fw->line;
    for (int32_t i = 0; i < h; ++i) {
        float* const row_a = plane_row(st.plane_a, i);
        float* const row_b = plane_row(st.plane_b, i);
        const PIXEL_YC* const pr = prev_frame + pixel_index(i, 0, max_w);
        const PIXEL_YC* const cr = edit + pixel_index(i, 0, max_w);
        const PIXEL_YC* const nr = next_frame + pixel_index(i, 0, max_w);
        fw->lanes->kept_row(pr, cr, nr, w, row_a);
        std::memset(row_a + w, 0, sizeof(float) * (plane_row_floats - w));
        d4.forward(row_a, 1024, row_b);
        d4.approx_inverse(row_b, 512, st.line_a);
        d4.forward(st.line_a, 1024, row_a);
    }

    // Stages 3 and 4: the column filtering, lanes at a time.
    filter_plane_columns_fast(st, *fw, st.plane_a, h, false);
    filter_plane_columns_fast(st, *fw, st.plane_b, h, true);

    // Stages 5 and 6 row by row: the row synthesis, then the current frame's rebuilt sample of the
    // row's pixels; the very last pixel goes through the plain vectors, which stay in line_b and
    // line_c, after line_a has received the last row's synthesis.
    for (int32_t i = 0; i < h; ++i) {
        float* const row_a = plane_row(st.plane_a, i);
        float* const row_b = plane_row(st.plane_b, i);
        d4.inverse(row_a, 512, st.line_a);
        d4.approx_forward(st.line_a, 1024, row_b);
        d4.inverse(row_b, 512, row_a);

        const PIXEL_YC* const pr = prev_frame + pixel_index(i, 0, max_w);
        const PIXEL_YC* const cr = edit + pixel_index(i, 0, max_w);
        const PIXEL_YC* const nr = next_frame + pixel_index(i, 0, max_w);
        PIXEL_YC* const out = temp + pixel_index(i, 0, max_w);
        const int32_t end = i == h - 1 ? w - 1 : w;
        float* const samples = fw->block_x;
        fw->lanes->rebuilt_row(pr, cr, nr, row_a, end, samples);
        for (int32_t j = 0; j < end; ++j) {
            out[j].y = truncate_to_luma(samples[j]);
        }
    }
    const std::ptrdiff_t last = pixel_index(h - 1, w - 1, max_w);
    rebuild_pixel_plain(st, prev_frame[last].y, edit[last].y, next_frame[last].y,
                        plane_row(st.plane_a, h - 1)[w - 1], temp[last]);
}

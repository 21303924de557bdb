// The temporal detail pass, fast: the plane columns go through the transforms several at a time,
// one column per lane, instead of being gathered one by one with a 4096-byte stride; the per-pixel
// vectors compute only the coefficient and the sample the pass keeps.
//
// Column lines hold data in rows 0 to h-1 and +0.0 beyond. The transforms spread that support by a
// few entries per step (and the wrap-around carries a little to the far end), so every step
// computes only the outputs whose inputs are not all +0.0; the others are +0.0 in the plain pass as
// well and are stored as such. Column groups whose data are all +0.0 come out all +0.0 and are left
// as they are.
//
// For the frames the column streams can take (d4_lanes.h), the detail columns are filtered as the
// row analysis hands over their rows, and each row is synthesised as soon as its columns are done:
// the columns never make the round trip through memory that whole-column filtering needs between
// the row analysis, the column steps and the row synthesis.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "passes/fast/fast_passes.h"
#include "passes/pass_support.h"
#include "passes/passes.h"
#include "state/filter_state.h"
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
    support analysis;       // step 2: d4_forward of the loaded column, both halves of line_c
    support smooth;         // step 3: d4_approx_inverse into line_a
    support late_analysis;  // step 4: d4_forward into line_b, both halves
    support late_rebuilt;   // step 6: d4_inverse into line_a (pairs)
    support new_approx;     // step 7: d4_approx_forward into line_c[0, 512)
    support rebuilt;        // step 8: d4_inverse into line_b (pairs)
};

column_plan plan_columns(int32_t h, bool skip_zeros)
{
    if (!skip_zeros) {
        const support all_coefficients{line_m, line_m};
        return {all_coefficients, {line_n, line_n}, all_coefficients,
                all_coefficients, all_coefficients, all_coefficients};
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

// Whether the column streams give the whole-column steps' bits for h rows: the gain must keep
// +0.0, and every step's far end must lie within what the streams keep of it and past the outputs
// its head computes. Fills in the steps' bounds where they do.
bool streams_fit(const column_plan& plan, int32_t h, float gain, column_stream_bounds& b)
{
    if (std::signbit(gain) || !std::isfinite(gain) || h < 16 || h > 480) return false;
    b.rows = h;
    b.gain = gain;
    b.steps[0] = d4_forward_gap(line_n, plan.analysis.head, plan.analysis.tail);
    b.steps[1] = d4_approx_inverse_gap(line_m, plan.smooth.head, plan.smooth.tail);
    b.steps[2] = d4_forward_gap(line_n, plan.late_analysis.head, plan.late_analysis.tail);
    b.steps[3] = d4_inverse_gap(line_m, plan.late_rebuilt.head, plan.late_rebuilt.tail);
    b.steps[4] = d4_approx_forward_gap(line_n, plan.new_approx.head, plan.new_approx.tail);
    b.steps[5] = d4_inverse_gap(line_m, plan.rebuilt.head, plan.rebuilt.tail);
    const d4_lanes_gap* g = b.steps;
    return g[0].head + 8 <= g[0].tail && g[0].tail >= 508 && g[1].head + 8 <= g[1].tail && g[1].tail >= 1016 &&
           g[2].head + 8 <= g[2].tail && g[2].tail >= 508 && g[3].head + 8 <= g[3].tail && 2 * g[3].tail >= 1012 &&
           g[4].head + 8 <= g[4].tail && g[4].tail >= 504 && g[5].head >= (h + 1) / 2;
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

// The detail columns live in lane blocks of their own (fast_work::columns) from the row analysis to
// the row synthesis: each analysed row hands its 512 details to the blocks a lane group at a time,
// so the column filtering reads and writes whole contiguous blocks, and each synthesised row takes
// its filtered details back the same way.
constexpr int32_t detail_columns = line_n - line_m;
// Blocks start fast_column_block_rows rows apart, two rows more than a line, so that a row's
// entries of successive blocks fall in different cache sets.
constexpr std::ptrdiff_t block_rows = fast_column_block_rows;

float* column_block(float* columns, int32_t plane, int32_t group, int32_t lanes)
{
    return columns + static_cast<std::ptrdiff_t>(plane) * detail_columns * block_rows +
           static_cast<std::ptrdiff_t>(group) * block_rows * lanes;
}

// Rows r .. r+count-1 of every group block of a plane to or from the 512 details of each of those
// rows (details[q] for row r+q), a few rows at a time so that each block's entries are moved as
// whole cache lines; a fixed lane count lets each group's few floats compile to plain vector moves.
constexpr int32_t rows_at_once = 4;

template <int32_t L, bool ToBlocks>
void move_details(float* blocks, int32_t r, int32_t count, float* const* details)
{
    float* row = blocks + static_cast<std::ptrdiff_t>(r) * L;
    for (int32_t g = 0; g < detail_columns / L; ++g, row += block_rows * L) {
        // The hardware follows so many streams poorly: each step asks for the rows a few on.
        __builtin_prefetch(row + 8 * L, ToBlocks ? 1 : 0);
        __builtin_prefetch(row + 8 * L + 16, ToBlocks ? 1 : 0);
        for (int32_t q = 0; q < count; ++q) {
            float* const d = details[q] + g * L;
            float* const b = row + q * L;
            // A copy of a fixed size: one vector move, where an element loop would have to allow
            // for the two overlapping.
            if constexpr (ToBlocks) {
                std::memcpy(b, d, sizeof(float) * L);
            } else {
                std::memcpy(d, b, sizeof(float) * L);
            }
        }
    }
}

template <bool ToBlocks>
void move_details(float* blocks, int32_t lanes, int32_t r, int32_t count, float* const* details)
{
    if (lanes == 8) {
        move_details<8, ToBlocks>(blocks, r, count, details);
    } else if (lanes == 4) {
        move_details<4, ToBlocks>(blocks, r, count, details);
    } else {
        for (int32_t q = 0; q < count; ++q) {
            for (int32_t k = 0; k < detail_columns; ++k) {
                float& block_entry =
                    blocks[(k / lanes) * block_rows * lanes + static_cast<std::ptrdiff_t>(r + q) * lanes + k % lanes];
                if constexpr (ToBlocks) {
                    block_entry = details[q][k];
                } else {
                    details[q][k] = block_entry;
                }
            }
        }
    }
}

// Makes rows from h on +0.0 in count lane blocks from blocks (area_floats in all), in the layout
// of the lane variant in use; only rows an earlier, taller frame (or another layout) wrote need it.
void prepare_blocks(float* blocks, size_t area_floats, int32_t count, int32_t lanes, int32_t h, int32_t& rows,
                    int32_t& block_lanes)
{
    if (block_lanes != lanes) {
        std::memset(blocks, 0, sizeof(float) * area_floats);
        block_lanes = lanes;
    } else if (rows > h) {
        for (int32_t k = 0; k < count; ++k) {
            std::memset(blocks + k * block_rows * lanes + static_cast<std::ptrdiff_t>(h) * lanes, 0,
                        sizeof(float) * static_cast<size_t>(rows - h) * lanes);
        }
    }
    rows = h;
}

void prepare_column_blocks(fast_work& fw, int32_t h)
{
    const int32_t lanes = fw.kernels.lanes->lanes;
    prepare_blocks(fw.columns, static_cast<size_t>(2 * detail_columns) * block_rows, 2 * detail_columns / lanes, lanes,
                   h, fw.column_rows, fw.column_lanes);
}

void prepare_last_column_block(fast_work& fw, int32_t h)
{
    const int32_t lanes = fw.kernels.lanes->lanes;
    prepare_blocks(fw.last_columns, static_cast<size_t>(8) * block_rows, 1, lanes, h, fw.last_column_rows,
                   fw.last_column_lanes);
}

void zero_block_rows(float* block, int32_t lanes, int32_t from, int32_t to)
{
    if (from < to)
        std::memset(block + static_cast<std::ptrdiff_t>(from) * lanes, 0, sizeof(float) * (to - from) * lanes);
}

void copy_lane(float* line, const float* block, int32_t lanes, int32_t lane)
{
    for (int32_t r = 0; r < line_n; ++r) line[r] = block[r * lanes + lane];
}

// Rows of a lane block known to hold +0.0: a few disjoint spans in increasing order. The column
// steps store nothing in the outputs they skip, so each step first clears what of its skipped
// rows is not known to be +0.0 already; with the same plan for every group, that is the whole
// gap only for the first group.
struct zero_spans {
    int32_t from[4];
    int32_t to[4];
    int32_t count;
};

void clear_unknown_rows(float* block, int32_t lanes, int32_t from, int32_t to, const zero_spans& known)
{
    int32_t r = from;
    for (int32_t i = 0; i < known.count && r < to; ++i) {
        if (known.to[i] <= r) continue;
        if (known.from[i] >= to) break;
        zero_block_rows(block, lanes, r, known.from[i]);
        r = std::max(r, known.to[i]);
    }
    zero_block_rows(block, lanes, r, to);
}

// A step writing rows [0, written) of block with its skipped rows in the given spans (one per
// half for the forward transform): clears those of them not known to be +0.0, runs the step and
// records what the block now holds.
template <typename Step>
void step_over_zeros(float* block, int32_t lanes, zero_spans& known, int32_t written, const zero_spans& gaps, Step step)
{
    for (int32_t i = 0; i < gaps.count; ++i) clear_unknown_rows(block, lanes, gaps.from[i], gaps.to[i], known);
    step();
    zero_spans now = gaps;
    for (int32_t i = 0; i < known.count; ++i) {  // spans past the written rows stay as they were
        if (known.to[i] > written && now.count < 4) {
            now.from[now.count] = std::max(known.from[i], written);
            now.to[now.count] = known.to[i];
            ++now.count;
        }
    }
    known = now;
}

zero_spans one_span(int32_t from, int32_t to) { return {{from}, {to}, 1}; }

// One plane's detail columns from group first_group on, as the plain pass filters them one at a
// time, each group's rebuilt lines back into its block; blocks holds those groups' blocks, group
// first_group first. With leaves_lines the last column's lines are left in line_a, line_b and
// line_c as the plain pass leaves them.
void filter_plane_columns_fast(filter_state& st, const fast_work& fw, float* blocks, int32_t h, bool leaves_lines,
                               int32_t first_group = 0)
{
    const d4_lanes_kernels& ops = *fw.kernels.lanes;
    const int32_t lanes = ops.lanes;
    const float gain = st.detail_gain;
    // +0.0 times the gain stays +0.0 only for a finite gain with a clear sign bit.
    const column_plan plan = plan_columns(h, !std::signbit(gain) && std::isfinite(gain));

    // The rows each step skips, in rows of its destination.
    const d4_lanes_gap g2 = d4_forward_gap(line_n, plan.analysis.head, plan.analysis.tail);
    const d4_lanes_gap g3 = d4_approx_inverse_gap(line_m, plan.smooth.head, plan.smooth.tail);
    const d4_lanes_gap g4 = d4_forward_gap(line_n, plan.late_analysis.head, plan.late_analysis.tail);
    const d4_lanes_gap g6 = d4_inverse_gap(line_m, plan.late_rebuilt.head, plan.late_rebuilt.tail);
    const d4_lanes_gap g7 = d4_approx_forward_gap(line_n, plan.new_approx.head, plan.new_approx.tail);
    const d4_lanes_gap g8 = d4_inverse_gap(line_m, plan.rebuilt.head, plan.rebuilt.tail);
    const zero_spans gaps2{{g2.head, line_m + g2.head}, {g2.tail, line_m + g2.tail}, 2};
    const zero_spans gaps4{{g4.head, line_m + g4.head}, {g4.tail, line_m + g4.tail}, 2};
    const zero_spans gaps3 = one_span(g3.head, g3.tail), gaps6 = one_span(2 * g6.head, 2 * g6.tail);
    const zero_spans gaps7 = one_span(g7.head, g7.tail), gaps8 = one_span(2 * g8.head, 2 * g8.tail);

    float* const a = fw.block_a;
    float* const b = fw.block_b;
    float* const c = fw.block_c;
    zero_spans known_a{}, known_b{}, known_c{};  // what other code left in them is unknown
    const int32_t groups = detail_columns / lanes;
    for (int32_t g = first_group; g < groups; ++g) {
        const bool last = g == groups - 1;
        float* const x = blocks + static_cast<std::ptrdiff_t>(g - first_group) * block_rows * lanes;
        if (!(leaves_lines && last) && all_positive_zero(x, h * lanes)) {
            continue;  // every step gives +0.0 again: the block keeps its zeros
        }
        step_over_zeros(c, lanes, known_c, line_n, gaps2,
                        [&] { ops.forward_over_zeros(x, line_n, c, plan.analysis.head, plan.analysis.tail); });
        step_over_zeros(a, lanes, known_a, line_n, gaps3,
                        [&] { ops.approx_inverse_over_zeros(c, line_m, a, plan.smooth.head, plan.smooth.tail); });
        step_over_zeros(b, lanes, known_b, line_n, gaps4, [&] {
            ops.forward_over_zeros(a, line_n, b, plan.late_analysis.head, plan.late_analysis.tail);
        });
        scale_details(b, lanes, plan.late_analysis, gain);
        scale_details(c, lanes, plan.analysis, gain);
        step_over_zeros(a, lanes, known_a, line_n, gaps6,
                        [&] { ops.inverse_over_zeros(b, line_m, a, plan.late_rebuilt.head, plan.late_rebuilt.tail); });
        step_over_zeros(c, lanes, known_c, line_m, gaps7, [&] {
            ops.approx_forward_over_zeros(a, line_n, c, plan.new_approx.head, plan.new_approx.tail);
        });
        // The rebuilt lines go straight into the block, whose rows from h on hold +0.0; they are
        // made +0.0 again where the inverse computed them.
        zero_spans known_x = one_span(h, line_n);
        step_over_zeros(x, lanes, known_x, line_n, gaps8,
                        [&] { ops.inverse_over_zeros(c, line_m, x, plan.rebuilt.head, plan.rebuilt.tail); });
        if (leaves_lines && last) {
            copy_lane(st.line_a, a, lanes, lanes - 1);
            copy_lane(st.line_b, x, lanes, lanes - 1);
            copy_lane(st.line_c, c, lanes, lanes - 1);
        }
        zero_block_rows(x, lanes, h, std::max(h, gaps8.from[0]));
        zero_block_rows(x, lanes, std::max(h, gaps8.to[0]), line_n);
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

// Where the pass's last stage puts the rebuilt lumas: into ycp_temp's y (marks null), or, compared
// with the current frame's, as change marks into marks (row i from word i * words).
struct detail_output {
    uint64_t* marks;
    int32_t words;
    int32_t threshold;
    const marked_rows_sink* sink;  // null for none
};

// What the stages of one run share: the frames, the kernels, the row work space and the bounds of
// the row transforms, and where the rebuilt lumas go.
struct temporal_run {
    filter_state& st;
    fast_work& fw;
    int32_t w, h, max_w;
    const PIXEL_YC* prev_frame;
    const PIXEL_YC* edit;
    const PIXEL_YC* next_frame;
    PIXEL_YC* temp;
    const detail_output& to;
    const d4_line_kernels& d4;
    const d4_lanes_kernels& row_kernels;
    int32_t lanes;
    // The kept coefficients of a row, split as kept_row leaves them, and the row kernels' scratch.
    float* even;
    float* odd;
    float* row_work;
    // The host's luma planes of the three frames (null where it has none), and whether the analysis
    // and the change marks read them instead of the pixels.
    const int16_t* planes[3];
    bool from_planes;
    bool marks_from_planes;
    // Which outputs the row analysis and the row synthesis compute (as the lane operations' gaps).
    column_plan rows;
    int32_t analysis_bounds[6];
    int32_t synthesis_bounds[4];
    // Row i's 512 late approximations, at 512 i of the work space's (or in a ring of its rows).
    float* late_approx;
    // The row being rebuilt, whose last pixel the run finishes on its own.
    float* image_row;
    int32_t rows_told;  // rows told to the sink; the last row's final pixel is told at the end
};

// Stages 1 and 2 for row i: the kept coefficient of every pixel, zero past the row's end, then the
// row analysis; the details of both analyses to details and late_details, the late approximations
// to late_row.
void analyse_row(const temporal_run& r, int32_t i, float* details, float* late_details, float* late_row)
{
    const std::ptrdiff_t at = pixel_index(i, 0, r.max_w);
    if (r.from_planes) {
        r.row_kernels.kept_row_lumas(r.planes[0] + at, r.planes[1] + at, r.planes[2] + at, r.w, r.even, r.odd);
    } else {
        r.row_kernels.kept_row(r.prev_frame + at, r.edit + at, r.next_frame + at, r.w, r.even, r.odd);
    }
    r.row_kernels.analyse_row(r.even, r.odd, r.analysis_bounds, r.row_work, details, late_row, late_details);
}

// Stages 5 and 6 for row i: the row synthesis from its late approximations and both planes'
// filtered details (the first analysis's in the second half of row_b, whose first half takes the
// new approximations), then the current frame's rebuilt sample of the row's pixels. Filtered
// details are +0.0 where their columns held only +0.0 when the gain keeps zeros (as in the column
// filtering), so the row transforms skip the same outputs as the column ones. The last row goes
// through the line operations, which leave line_a as the plain pass does; its very last pixel goes
// through the plain vectors, which stay in line_b and line_c (finish_last_pixel).
void output_row(const temporal_run& r, int32_t i, const float* approx, const float* late_details, float* row_b)
{
    if (i < r.h - 1) {
        r.row_kernels.synthesise_row(approx, late_details, r.synthesis_bounds, r.row_work, row_b);
    } else {
        std::memcpy(r.image_row, approx, sizeof(float) * line_m);
        std::memcpy(r.image_row + line_m, late_details, sizeof(float) * line_m);
        r.d4.inverse(r.image_row, 512, r.st.line_a);
        r.d4.approx_forward(r.st.line_a, 1024, row_b);
    }
    r.d4.inverse(row_b, 512, r.image_row);
    const std::ptrdiff_t at = pixel_index(i, 0, r.max_w);
    const PIXEL_YC* const pr = r.prev_frame + at;
    const PIXEL_YC* const cr = r.edit + at;
    const PIXEL_YC* const nr = r.next_frame + at;
    const int32_t count = i == r.h - 1 ? r.w - 1 : r.w;
    if (r.to.marks == nullptr) {
        r.row_kernels.rebuilt_luma_row(pr, cr, nr, r.image_row, count, r.temp + at);
        return;
    }
    uint64_t* const marks = r.to.marks + static_cast<std::ptrdiff_t>(i) * r.to.words;
    // The last row's kernel call leaves out its last pixel, and maybe a word.
    if (i == r.h - 1) std::memset(marks, 0, sizeof(uint64_t) * static_cast<size_t>(r.to.words));
    if (r.marks_from_planes) {
        r.row_kernels.rebuilt_mark_row_lumas(r.planes[0] + at, r.planes[1] + at, r.planes[2] + at, r.image_row, count,
                                             r.to.threshold, marks);
    } else {
        r.row_kernels.rebuilt_mark_row(pr, cr, nr, r.image_row, count, r.to.threshold, marks);
    }
}

// Tells the sink that the first rows rows are marked, all but the last row at most.
void tell_sink(temporal_run& r, int32_t rows)
{
    rows = std::min(rows, r.h - 1);
    if (r.to.sink == nullptr || rows <= r.rows_told) return;
    r.to.sink->rows_marked(r.to.sink->context, rows);
    r.rows_told = rows;
}

// A run of one plane's detail columns that goes through one column stream: its state, where its
// filtered rows go, and its first column and width.
struct stream_run {
    float* state;
    float* out;
    int32_t plane;
    int32_t first;
    int32_t width;
};

// Of each plane, the lane groups before the row analysis's gap and from the group its tail falls
// in, in runs of at most fast_stream_width columns, each run a stream with its state cleared past
// the kept entries. Returns the number of runs.
int32_t plan_stream_runs(const temporal_run& r, float* out, stream_run* runs)
{
    const d4_lanes_gap row_gaps[2] = {d4_forward_gap(line_n, r.rows.late_analysis.head, r.rows.late_analysis.tail),
                                      d4_forward_gap(line_n, r.rows.analysis.head, r.rows.analysis.tail)};
    const int32_t lanes = r.lanes;
    int32_t count = 0;
    float* state = r.fw.streams;
    for (int32_t plane = 0; plane < 2; ++plane) {
        const int32_t head = (row_gaps[plane].head + lanes - 1) / lanes * lanes;
        const int32_t tail = std::max(head, row_gaps[plane].tail / lanes * lanes);
        const int32_t spans[2][2] = {{0, head}, {tail, detail_columns}};
        for (const auto& span : spans) {
            for (int32_t first = span[0]; first < span[1]; first += fast_stream_width) {
                const int32_t width = std::min(fast_stream_width, span[1] - first);
                std::memset(state + column_stream_kept * width, 0,
                            sizeof(float) * (column_stream_entries - column_stream_kept) * width);
                runs[count++] = {state, out + (plane == 0 ? 2 : 1) * line_m + first, plane, first, width};
                state += column_stream_entries * width;
            }
        }
    }
    return count;
}

// Stages 3 and 4 as the rows arrive: each analysed row's details go into the column streams of the
// lane groups where the row analysis may have left them nonzero (the others stay +0.0 in the
// filtered rows too), and each row the streams have finished is synthesised at once, while its late
// approximations are still in the cache; those take a ring of late_rows rows of the work space's. The last
// column still goes through the whole-column steps as well, for the work lines it leaves.
void run_streamed(temporal_run& r, const column_stream_bounds& stream_bounds)
{
    const d4_lanes_kernels& column_streams = *r.fw.kernels.lanes;
    const int32_t lanes = r.lanes;
    const int32_t h = r.h;
    constexpr int32_t late_rows = fast_late_ring_rows;
    float* const out = r.fw.streams + static_cast<std::ptrdiff_t>(2 * line_m) * column_stream_entries;
    std::memset(out, 0, sizeof(float) * fast_stream_out_rows * fast_stream_row);
    const int32_t groups = detail_columns / lanes;
    stream_run active[fast_stream_runs];
    const int32_t streams = plan_stream_runs(r, out, active);
    float* const last_block = r.fw.last_columns;
    // The rows go to the streams column_stream_rows_at_once at a time, their details in block_c
    // until then.
    constexpr int32_t stream_rows = column_stream_rows_at_once;
    static_assert(2 * stream_rows * line_m <= line_n * 8, "a round of rows' details fits in a lane block");
    float* stream_details_b[stream_rows];
    float* stream_details_a[stream_rows];
    for (int32_t q = 0; q < stream_rows; ++q) {
        stream_details_b[q] = r.fw.block_c + q * line_m;
        stream_details_a[q] = r.fw.block_c + (stream_rows + q) * line_m;
    }
    // How far a stream gets depends on the rows that are in, not on what they hold: every stream
    // starts each round where the others did and ends where they do.
    column_stream_progress progress{};
    int32_t rows_out = 0;
    for (int32_t i0 = 0; i0 < h; i0 += stream_rows) {
        const int32_t count = std::min(stream_rows, h - i0);
        for (int32_t q = 0; q < count; ++q) {
            analyse_row(r, i0 + q, stream_details_b[q], stream_details_a[q],
                        r.late_approx + line_m * ((i0 + q) % late_rows));
            std::memcpy(last_block + static_cast<std::ptrdiff_t>(i0 + q) * lanes,
                        stream_details_b[q] + (groups - 1) * lanes, sizeof(float) * lanes);
        }
        const int32_t rows_in = i0 + count;
        const column_stream_progress round_start = progress;
        for (int32_t s = 0; s < streams; ++s) {
            const stream_run& run = active[s];
            float* const* const details = run.plane == 0 ? stream_details_a : stream_details_b;
            for (int32_t q = 0; q < count; ++q) {
                column_stream_put_row(run.state, run.width, i0 + q, details[q] + run.first);
            }
            progress = round_start;
            column_streams.stream_columns(run.state, run.width, progress, stream_bounds, rows_in, run.out,
                                          fast_stream_out_rows, fast_stream_row);
        }
        const int32_t rows_done = column_stream_rows_done(progress, stream_bounds);
        // Before the last row, whose synthesis writes the work lines after the column steps.
        if (rows_in == h) filter_plane_columns_fast(r.st, r.fw, last_block, h, true, groups - 1);
        for (; rows_out < rows_done; ++rows_out) {
            float* const row = out + (rows_out % fast_stream_out_rows) * fast_stream_row;
            output_row(r, rows_out, r.late_approx + line_m * (rows_out % late_rows), row + 2 * line_m, row);
        }
        tell_sink(r, rows_out);
    }
}

// Stages 1 and 2 for every row, the details to the column blocks; stages 3 and 4 on whole columns,
// lanes at a time; then stages 5 and 6 for every row, the filtered details from the blocks. block_a
// holds the rows being rebuilt (new approximations, then the filtered details).
void run_whole_columns(temporal_run& r)
{
    const int32_t lanes = r.lanes;
    const int32_t h = r.h;
    float* const blocks_a = column_block(r.fw.columns, 0, 0, lanes);
    float* const blocks_b = column_block(r.fw.columns, 1, 0, lanes);
    float* const detail_lines = r.row_work + d4_lanes_row_work_floats;  // 2 rows_at_once lines of 512
    static_assert(2 * d4_lanes_split_floats + d4_lanes_row_work_floats + 2 * rows_at_once * line_m <= line_n * 8,
                  "the row work fits in a lane block of 1024 rows of 8 lanes");
    float* details_b[rows_at_once];
    float* details_a[rows_at_once];
    for (int32_t q = 0; q < rows_at_once; ++q) {
        details_b[q] = detail_lines + q * line_m;
        details_a[q] = detail_lines + (rows_at_once + q) * line_m;
    }
    for (int32_t i0 = 0; i0 < h; i0 += rows_at_once) {
        const int32_t count = std::min(rows_at_once, h - i0);
        for (int32_t q = 0; q < count; ++q)
            analyse_row(r, i0 + q, details_b[q], details_a[q], r.late_approx + line_m * (i0 + q));
        move_details<true>(blocks_b, lanes, i0, count, details_b);
        move_details<true>(blocks_a, lanes, i0, count, details_a);
    }
    filter_plane_columns_fast(r.st, r.fw, blocks_a, h, false);
    filter_plane_columns_fast(r.st, r.fw, blocks_b, h, true);
    static_assert(rows_at_once * line_n <= line_n * 8, "the rows being rebuilt fit in a lane block");
    float* const rebuilt_rows = r.fw.block_a;
    for (int32_t i0 = 0; i0 < h; i0 += rows_at_once) {
        const int32_t count = std::min(rows_at_once, h - i0);
        float* filtered_details[rows_at_once];
        for (int32_t q = 0; q < count; ++q) filtered_details[q] = rebuilt_rows + q * line_n + line_m;
        // The late approximations went to memory with the row analysis; the hardware does not
        // fetch the next rows' in time between the blocks' moves.
        if (i0 + rows_at_once < h) {
            const char* const ahead = reinterpret_cast<const char*>(r.late_approx + line_m * (i0 + rows_at_once));
            const int32_t next = std::min(rows_at_once, h - i0 - rows_at_once);
            for (int32_t b = 0; b < static_cast<int32_t>(sizeof(float)) * line_m * next; b += 64)
                __builtin_prefetch(ahead + b);
        }
        move_details<false>(blocks_b, lanes, i0, count, filtered_details);
        move_details<false>(blocks_a, lanes, i0, count, details_a);
        for (int32_t q = 0; q < count; ++q) {
            output_row(r, i0 + q, r.late_approx + line_m * (i0 + q), details_a[q], rebuilt_rows + q * line_n);
        }
        tell_sink(r, i0 + count);
    }
}

// The frame's very last pixel through the plain pass's vectors, which leave line_b and line_c as
// the plain pass does; then its luma or its mark, and the sink told of the last row.
void finish_last_pixel(const temporal_run& r)
{
    const std::ptrdiff_t last = pixel_index(r.h - 1, r.w - 1, r.max_w);
    PIXEL_YC rebuilt = r.temp[last];
    rebuild_pixel_plain(r.st, r.prev_frame[last].y, r.edit[last].y, r.next_frame[last].y, r.image_row[r.w - 1],
                        rebuilt);
    if (r.to.marks == nullptr) {
        r.temp[last] = rebuilt;
        return;
    }
    const int32_t d = int32_t{r.edit[last].y} - int32_t{rebuilt.y};
    r.to.marks[static_cast<std::ptrdiff_t>(r.h - 1) * r.to.words + (r.w - 1) / 64] |=
        static_cast<uint64_t>((d < 0 ? -d : d) > r.to.threshold) << ((r.w - 1) % 64);
    if (r.to.sink != nullptr) r.to.sink->rows_marked(r.to.sink->context, r.h);
}

// Stages 1 and 2 go row by row, so that each row is analysed while it is still in the cache. A
// row's samples from w on are +0.0, so its transforms skip what the column steps skip past h. The
// kept coefficients and the first analysis stay in work space; the details of both analyses go to
// the column streams or blocks, the late approximations to the work space. No row depends on
// another in either stage.
//
// The plain pass's planes are not used: row i's 512 late approximations lie at 512 i of the work
// space's, back to back (a ring of rows where the columns are streamed). The rows being rebuilt stay in work space, so that a frame's synthesis
// writes no plane rows to memory.
//
// The column streams finish each row a few rows after its analysis, so the rebuilt samples' reads
// of the three frames' rows find them in the cache where the analysis read them too. Where the
// host has luma planes of all three frames, the analysis and the change marks take them, a third
// of the bytes, and the repair pass reads only the pixels its candidates need. Where the rebuilt
// lumas are stored instead of marked, their rows read the pixels; streamed, the analysis then reads
// the pixels too, so that the frames' rows come in only once.
bool run_temporal_detail_fast(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info, const PIXEL_YC* prev_frame,
                              const PIXEL_YC* next_frame, const detail_output& to)
{
    const int32_t w = proc_info->w;
    const int32_t h = proc_info->h;
    if (wavelet_column_for_level(level) != column_sse || !temporal_detail_fast_runs(st, proc_info)) {
        temporal_detail_pass(st, level, proc_info, prev_frame, next_frame);
        return false;
    }
    fast_work* const fw = fast_work_for(st);
    temporal_run r{
        .st = st,
        .fw = *fw,
        .w = w,
        .h = h,
        .max_w = proc_info->max_w,
        .prev_frame = prev_frame,
        .edit = proc_info->ycp_edit,
        .next_frame = next_frame,
        .temp = proc_info->ycp_temp,
        .to = to,
        .d4 = *fw->kernels.line,
        .row_kernels = *fw->kernels.lanes,
        .lanes = fw->kernels.lanes->lanes,
        .even = fw->block_x,
        .odd = fw->block_x + d4_lanes_split_floats,
        .row_work = fw->block_x + 2 * d4_lanes_split_floats,
        .planes = {host_luma_plane(st, prev_frame), host_luma_plane(st, proc_info->ycp_edit),
                   host_luma_plane(st, next_frame)},
        .from_planes = false,
        .marks_from_planes = false,
        .rows = plan_columns(w, true),
        .analysis_bounds = {},
        .synthesis_bounds = {},
        .late_approx = nullptr,  // set below, once it is known whether the columns are streamed
        .image_row = fw->block_b,
        .rows_told = 0,
    };
    std::memset(r.even + (w + 1) / 2, 0, sizeof(float) * (line_m - (w + 1) / 2));
    std::memset(r.odd + w / 2, 0, sizeof(float) * (line_m - w / 2));
    const int32_t analysis_bounds[6] = {r.rows.analysis.head, r.rows.analysis.tail,      r.rows.smooth.head,
                                        r.rows.smooth.tail,   r.rows.late_analysis.head, r.rows.late_analysis.tail};
    std::copy(analysis_bounds, analysis_bounds + 6, r.analysis_bounds);
    const float gain = st.detail_gain;
    column_stream_bounds stream_bounds;
    const bool streamed = column_stream_bounds_for(h, gain, stream_bounds);
    const bool have_planes = r.planes[0] != nullptr && r.planes[1] != nullptr && r.planes[2] != nullptr;
    r.marks_from_planes = have_planes && to.marks != nullptr;
    r.from_planes = r.marks_from_planes || (have_planes && !streamed);
    const column_plan synthesis = plan_columns(w, !std::signbit(gain) && std::isfinite(gain));
    const int32_t synthesis_bounds[4] = {synthesis.late_rebuilt.head, synthesis.late_rebuilt.tail,
                                         synthesis.new_approx.head, synthesis.new_approx.tail};
    std::copy(synthesis_bounds, synthesis_bounds + 4, r.synthesis_bounds);

    if (streamed) {
        prepare_last_column_block(*fw, h);
        r.late_approx = fw->late_ring;
        run_streamed(r, stream_bounds);
    } else {
        prepare_column_blocks(*fw, h);
        r.late_approx = fw->late_approx;
        run_whole_columns(r);
    }
    finish_last_pixel(r);
    return true;
}

}  // namespace

bool temporal_detail_fast_runs(filter_state& st, const FILTER_PROC_INFO* proc_info)
{
    if (proc_info->w < 1 || proc_info->h < 1 || fast_work_for(st) == nullptr) return false;
    column_stream_bounds unused;
    return column_stream_bounds_for(proc_info->h, st.detail_gain, unused) || fast_columns_for(st) != nullptr;
}

bool column_stream_bounds_for(int32_t h, float gain, column_stream_bounds& bounds)
{
    return streams_fit(plan_columns(h, true), h, gain, bounds);
}

void temporal_detail_pass_fast(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info, const PIXEL_YC* prev_frame,
                               const PIXEL_YC* next_frame)
{
    run_temporal_detail_fast(st, level, proc_info, prev_frame, next_frame, detail_output{nullptr, 0, 0, nullptr});
}

bool temporal_detail_marks_fast(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info,
                                const PIXEL_YC* prev_frame, const PIXEL_YC* next_frame, int32_t threshold,
                                uint64_t* marks, const marked_rows_sink* sink)
{
    const int32_t words = proc_info->w > 0 ? (proc_info->w + 63) / 64 : 0;
    return run_temporal_detail_fast(st, level, proc_info, prev_frame, next_frame,
                                    detail_output{marks, words, threshold, sink});
}

// The fast path: the three wavelet passes computed several lines at a time, giving exactly the
// bits of the plain passes in passes/passes.h, including everything they leave in the work lines.
// Each takes the plain pass's arguments; where it cannot run (no work space, a level other than
// column 0, a frame with nothing to filter) it calls the plain pass instead.
#pragma once

#include <cstdint>

#include "host/host_records.h"
#include "passes/fast/d4_lanes.h"
#include "passes/fast/fast_kernels.h"

struct filter_state;

inline constexpr int32_t fast_column_block_rows = 1026;

// Work space of the fast path, carved from filter_state::fast_block: four lane blocks of 1024
// samples of up to 8 lanes, the temporal detail pass's column blocks and column streams, and the
// kernels in use (those of the record's kernel set).
struct fast_work {
    fast_kernels kernels;
    float* block_x;  // gathered lines; entries past the data stay +0.0
    float* block_a;
    float* block_b;
    float* block_c;
    // The temporal detail pass's detail columns (plane columns 512 to 1023 of plane_a, then of
    // plane_b), a lane block of 1024 rows per group of lanes columns, group after group, blocks
    // fast_column_block_rows rows apart. Rows from column_rows on are +0.0, in the layout of
    // column_lanes lanes. Only frames whose columns are filtered whole use them: null until the
    // first such frame (fast_columns_for takes them).
    float* columns;
    int32_t column_rows;
    int32_t column_lanes;
    // Frames whose columns are streamed run the whole-column steps on the last group of plane_b's
    // columns alone: that block (at most 8 lanes), kept like the others.
    float* last_columns;
    int32_t last_column_rows;
    int32_t last_column_lanes;
    // The same columns filtered as their rows arrive: up to fast_stream_runs streams of at most
    // fast_stream_width columns each, column_stream_entries entries of all their columns together,
    // then fast_stream_out_rows rows of fast_stream_row floats for their results.
    float* streams;
    // The temporal detail pass's late approximations, row i's 512 from 512 i on: for the rows up
    // to the filter's frame height with the whole-column blocks (null until they are taken), and
    // a ring of fast_late_ring_rows rows for frames whose columns are streamed.
    float* late_approx;
    float* late_ring;
};

inline constexpr int32_t fast_late_ring_rows = 32;

// The whole-column blocks of st's work space (columns and late_approx above, about 5 MiB), taken
// zero-filled on first use from the state's allocator; null when the heap cannot supply them.
float* fast_columns_for(filter_state& st);

// Whether temporal_detail_pass_fast and temporal_detail_marks_fast run their fast form on st for
// this frame (st.detail_gain set), taking the work space it needs; where they do not, they run the
// plain pass, which needs the plain planes (take_plain_planes).
bool temporal_detail_fast_runs(filter_state& st, const FILTER_PROC_INFO* proc_info);

inline constexpr int32_t fast_stream_width = 128;
// Each plane's streamed columns are two spans of 512 columns together, and a span of n columns
// takes n / fast_stream_width runs rounded up: at most 512 / fast_stream_width + 2 a plane.
inline constexpr int32_t fast_stream_runs = 2 * (512 / fast_stream_width + 2);
inline constexpr int32_t fast_stream_out_rows = 16;
inline constexpr int32_t fast_stream_row = 3 * 512;

// The work space of st, taken on first use with the record's fast tables (st.kernels); null when the heap
// cannot supply it.
fast_work* fast_work_for(filter_state& st);

// The bounds with which the temporal detail pass streams the detail columns of a frame h rows
// high (d4_lanes.h); false where it filters whole columns instead.
bool column_stream_bounds_for(int32_t h, float gain, column_stream_bounds& bounds);

// The temporal detail pass on its own, for tests and benchmarks (the driver runs
// temporal_detail_marks_fast, which also marks the changed pixels).
void temporal_detail_pass_fast(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info, const PIXEL_YC* prev_frame,
                               const PIXEL_YC* next_frame);

// Told, as the marking pass goes, how many rows from the top have their marks complete, so that
// the stages after it can take those rows while the frames' rows are still in the cache. The count
// grows with every call and ends at h.
struct marked_rows_sink {
    void (*rows_marked)(void* context, int32_t rows);
    void* context;
};

// The same pass ending in the change marks of its image instead of the image: bit j % 64 of word
// i * ((w + 63) / 64) + j / 64 of marks is set when abs(ycp_edit.y - y), formed in 32 bits, is
// greater than threshold, y being the luma the pass would store at row i, column j; the bits from w
// on are 0. ycp_temp is left alone, every work line as the pass leaves it. Returns false, having
// stored the image in ycp_temp and no marks (and told sink nothing), where it runs the plain pass.
bool temporal_detail_marks_fast(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info,
                                const PIXEL_YC* prev_frame, const PIXEL_YC* next_frame, int32_t threshold,
                                uint64_t* marks, const marked_rows_sink* sink = nullptr);

void vertical_dot_reduction_fast(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info,
                                 const PIXEL_YC* prev_frame, PIXEL_YC* edit_frame, const PIXEL_YC* next_frame,
                                 float neighbour_threshold, float change_threshold, float same_sign_limit,
                                 float opposite_sign_limit);

void horizontal_dot_reduction_fast(filter_state& st, int32_t level, FILTER_PROC_INFO* proc_info,
                                   const PIXEL_YC* prev_frame, const PIXEL_YC* next_frame, int16_t neighbour_threshold,
                                   int16_t temporal_threshold);

// The fast passes' work space: taken on the first fast frame, kept with the record.
#include <cstdlib>
#include <cstring>
#include <new>

#include "passes/fast/fast_passes.h"
#include "state/filter_state.h"
#include "state/settings.h"

namespace {

constexpr size_t block_floats = 1024 * 8;
constexpr size_t block_bytes = block_floats * sizeof(float);
constexpr size_t block_align = 64;
constexpr size_t column_floats = 2 * 512 * fast_column_block_rows;  // two planes' detail halves
constexpr size_t last_column_floats = 8 * fast_column_block_rows;   // one block of at most 8 lanes
// The streams take at most both planes' detail columns.
constexpr size_t stream_floats = static_cast<size_t>(2 * 512) * column_stream_entries +
                                 static_cast<size_t>(fast_stream_out_rows) * fast_stream_row;
constexpr size_t late_floats = static_cast<size_t>(512) * filter_max_h;
constexpr size_t late_ring_floats = static_cast<size_t>(512) * fast_late_ring_rows;
// Every area from a multiple of 64 bytes.
constexpr size_t aligned_floats(size_t floats) { return (floats + 15) / 16 * 16; }

}  // namespace

fast_work* fast_work_for(filter_state& st)
{
    if (st.fast_block == nullptr) {
        // The record, then four aligned blocks, the last column block, the column streams with
        // their output rows and the ring of late approximations; zero-filled so that entries never
        // written stay +0.0. Taken from the state's allocator where it has one.
        const size_t bytes = sizeof(fast_work) + block_align + 4 * block_bytes +
                             (last_column_floats + aligned_floats(stream_floats) + late_ring_floats) * sizeof(float);
        void* raw = st.allocate_hook != nullptr ? st.allocate_hook(bytes) : std::calloc(1, bytes);
        if (raw == nullptr) return nullptr;
        if (st.allocate_hook != nullptr) std::memset(raw, 0, bytes);
        const uintptr_t first = (reinterpret_cast<uintptr_t>(raw) + sizeof(fast_work) + block_align - 1) &
                                ~static_cast<uintptr_t>(block_align - 1);
        float* blocks = reinterpret_cast<float*>(first);
        fast_work* work = new (raw) fast_work{
            .kernels = {st.kernels.lanes, st.kernels.line, st.kernels.line_rows},
            .block_x = blocks,
            .block_a = blocks + block_floats,
            .block_b = blocks + 2 * block_floats,
            .block_c = blocks + 3 * block_floats,
            .columns = nullptr,
            .column_rows = 0,
            .column_lanes = 0,
            .last_columns = blocks + 4 * block_floats,
            .last_column_rows = 0,
            .last_column_lanes = 0,
            .streams = blocks + 4 * block_floats + last_column_floats,
            .late_approx = nullptr,
            .late_ring = blocks + 4 * block_floats + last_column_floats + aligned_floats(stream_floats),
        };
        st.fast_block = work;
    }
    return static_cast<fast_work*>(st.fast_block);
}

float* fast_columns_for(filter_state& st)
{
    fast_work* const fw = fast_work_for(st);
    if (fw == nullptr) return nullptr;
    if (fw->columns == nullptr) {
        const size_t bytes = block_align + (column_floats + late_floats) * sizeof(float);
        void* raw = st.allocate_hook != nullptr ? st.allocate_hook(bytes) : std::calloc(1, bytes);
        if (raw == nullptr) return nullptr;
        if (st.allocate_hook != nullptr) std::memset(raw, 0, bytes);
        st.fast_columns_block = raw;
        fw->columns = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(raw) + block_align - 1) &
                                               ~static_cast<uintptr_t>(block_align - 1));
        fw->late_approx = fw->columns + column_floats;
        fw->column_rows = 0;
        fw->column_lanes = 0;
    }
    return fw->columns;
}

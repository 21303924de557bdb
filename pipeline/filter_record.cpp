// A state record's start: its work buffers, and the kernel tables of its set, taken once.
#include "passes/fast/fast_kernels.h"
#include "pipeline/pipeline.h"
#include "pipeline/pixel_kernels.h"
#include "state/filter_state.h"

int32_t start_filter_record(filter_state& st, cpu_set set)
{
    const int32_t started = filter_init_state(st, set);
    const cpu_set runs = st.kernel_set;
    st.kernels = filter_kernels{
        .lanes = &d4_lanes_kernels_for(runs),
        .line = &d4_line_kernels_for(runs),
        .line_rows = &line_rows_kernels_for(runs),
        .pixel = &pixel_kernels_for(runs),
    };
    return started;
}

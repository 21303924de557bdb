#include "aviutl/filter_table.h"
#include "cli/frame_runner.h"
#include "state/filter_state.h"

filter_source linked_filter_source()
{
    filter_source s;
    s.get_table = &GetFilterTable;
    s.bind = &bind_filter_state;
    return s;
}

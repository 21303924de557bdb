// The plug-in's filter description, built from the settings table, its one export and the three
// callbacks on the process-wide state record.
#include "aviutl/filter_table.h"

#include <array>

#include "aviutl/frame_proc.h"
#include "cpu/cpu.h"
#include "pipeline/pipeline.h"
#include "state/filter_state.h"
#include "state/settings.h"

namespace {

// The editor shows the levels as track bars and the switches as check boxes, each in table order.
constexpr bool levels_come_first()
{
    for (int32_t i = 0; i < setting_count; ++i) {
        if ((setting_descriptions[i].kind == setting_kind::level) != (i < level_count)) return false;
    }
    return true;
}
static_assert(levels_come_first());

template <class T, int32_t N, class Take>
constexpr std::array<T, N> column(int32_t first, Take take)
{
    std::array<T, N> a{};
    for (int32_t i = 0; i < N; ++i) a[i] = take(setting_descriptions[first + i]);
    return a;
}

// The host reads every string in code page 932, so the labels are the table's bytes for it.
using label_list = std::array<const char*, level_count>;
using box_label_list = std::array<const char*, switch_count>;
constexpr label_list track_names =
    column<const char*, level_count>(0, [](const setting_description& d) { return d.aviutl_label; });
constexpr std::array<int, level_count> track_defaults =
    column<int, level_count>(0, [](const setting_description& d) { return d.default_value; });
constexpr std::array<int, level_count> track_minimums =
    column<int, level_count>(0, [](const setting_description& d) { return d.minimum; });
constexpr std::array<int, level_count> track_maximums =
    column<int, level_count>(0, [](const setting_description& d) { return d.maximum; });
constexpr box_label_list check_names =
    column<const char*, switch_count>(level_count, [](const setting_description& d) { return d.aviutl_label; });
constexpr std::array<int, switch_count> check_defaults =
    column<int, switch_count>(level_count, [](const setting_description& d) { return d.default_value; });

// Bit 19: the information member is valid.
constexpr int filter_flag_ex_information = 0x80000;

// Every member past the callbacks is zero but the information: no update callback, no window
// procedure, no extra data, no save callbacks.
FILTER_DLL filter_table = {
    .flag = filter_flag_ex_information,
    .x = 0,
    .y = 0,
    .name = "Quillfen",
    .track_n = level_count,
    .track_name = track_names.data(),
    .track_default = track_defaults.data(),
    .track_s = track_minimums.data(),
    .track_e = track_maximums.data(),
    .check_n = switch_count,
    .check_name = check_names.data(),
    .check_default = check_defaults.data(),
    .func_proc = filter_proc,
    .func_init = filter_init,
    .func_exit = filter_exit,
    .func_update = nullptr,
    .func_WndProc = nullptr,
    .track = nullptr,
    .check = nullptr,
    .ex_data_ptr = nullptr,
    .ex_data_size = 0,
    .information = "Quillfen " QUILLFEN_VERSION,
    .func_save_start = nullptr,
    .func_save_end = nullptr,
    .exfunc = nullptr,
    .hwnd = nullptr,
    .dll_hinst = nullptr,
    .ex_data_def = nullptr,
    .func_is_saveframe = nullptr,
    .func_project_load = nullptr,
    .func_project_save = nullptr,
    .func_modify_title = nullptr,
    .dll_path = nullptr,
    .reserve = {0, 0},
};

// The editor loads the module once and calls one callback at a time: one record for the process.
// Tests bind records of their own to their thread.
filter_state process_state;
thread_local filter_state* bound_state = nullptr;

}  // namespace

filter_state& active_filter_state() { return bound_state != nullptr ? *bound_state : process_state; }

filter_state* bind_filter_state(filter_state* st)
{
    filter_state* previous = bound_state;
    bound_state = st;
    return previous;
}

extern "C" {

FILTER_DLL* QF_STDCALL GetFilterTable() { return &filter_table; }

int QF_CDECL filter_proc(FILTER* filter, FILTER_PROC_INFO* proc_info)
{
    return filter_proc_state(active_filter_state(), filter, proc_info);
}

// The editor's plug-in runs the best set within the cap (QUILLFEN_CPU), taken as it starts.
int QF_CDECL filter_init(FILTER*) { return start_filter_record(active_filter_state(), cpu_best_set()); }

int QF_CDECL filter_exit(FILTER*) { return filter_exit_state(active_filter_state()); }
}

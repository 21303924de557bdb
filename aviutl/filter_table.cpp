#include "aviutl/filter_table.h"

#include <iterator>

#include "pipeline/pipeline.h"
#include "state/filter_state.h"

namespace {

// The host reads every string in code page 932, so the names are stored as its bytes.
const char* const track_names[] = {
    "A",
    "B",
    "C",
    "J",
    "\x8F\x63\x41",              // 縦A
    "\x8F\x63\x42",              // 縦B
    "\x89\xA1",                  // 横
    "\xBC\xB0\xDD\x43\x48\x47",  // ｼｰﾝCHG
};
const int track_defaults[] = {5, 5, 5, 5, 5, 5, 5, 5};
const int track_minimums[] = {0, 0, 0, 0, 0, 0, 0, 0};
const int track_maximums[] = {10, 10, 10, 10, 10, 10, 10, 10};

const char* const check_names[] = {
    "\x8F\x63\x95\xFB\x8C\xFC\x83\x68\x83\x62\x83\x67\x92\xE1\x8C\xB8",  // 縦方向ドット低減
    "\x89\xA1\x95\xFB\x8C\xFC\x83\x68\x83\x62\x83\x67\x92\xE1\x8C\xB8",  // 横方向ドット低減
    "\x83\x56\x81\x5B\x83\x93\x83\x60\x83\x46\x83\x93\x83\x57",          // シーンチェンジ
    "Check",
};
const int check_defaults[] = {1, 1, 1, 0};

static_assert(std::size(track_names) == track_count && std::size(track_defaults) == track_count &&
              std::size(track_minimums) == track_count && std::size(track_maximums) == track_count);
static_assert(std::size(check_names) == check_count && std::size(check_defaults) == check_count);

// Bit 19: the information member is valid.
constexpr int filter_flag_ex_information = 0x80000;

FILTER_DLL filter_table = {
    filter_flag_ex_information,    // flag
    0,                             // x
    0,                             // y
    "Quillfen",                    // name
    track_count,                   // track_n
    track_names,                   // track_name
    track_defaults,                // track_default
    track_minimums,                // track_s
    track_maximums,                // track_e
    check_count,                   // check_n
    check_names,                   // check_name
    check_defaults,                // check_default
    filter_proc,                   // func_proc
    filter_init,                   // func_init
    filter_exit,                   // func_exit
    nullptr,                       // func_update
    nullptr,                       // func_WndProc
    nullptr,                       // track
    nullptr,                       // check
    nullptr,                       // ex_data_ptr
    0,                             // ex_data_size
    "Quillfen " QUILLFEN_VERSION,  // information
    nullptr,                       // func_save_start
    nullptr,                       // func_save_end
    nullptr,                       // exfunc
    nullptr,                       // hwnd
    nullptr,                       // dll_hinst
    nullptr,                       // ex_data_def
    nullptr,                       // func_is_saveframe
    nullptr,                       // func_project_load
    nullptr,                       // func_project_save
    nullptr,                       // func_modify_title
    nullptr,                       // dll_path
    {0, 0},                        // reserve
};

}  // namespace

extern "C" {

FILTER_DLL* QF_STDCALL GetFilterTable() { return &filter_table; }

int QF_CDECL filter_proc(FILTER* filter, FILTER_PROC_INFO* proc_info)
{
    return filter_proc_state(active_filter_state(), filter, proc_info);
}

int QF_CDECL filter_init(FILTER*) { return filter_init_state(active_filter_state()); }

int QF_CDECL filter_exit(FILTER*) { return filter_exit_state(active_filter_state()); }
}

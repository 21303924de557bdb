// The plug-in's exported entry point and the callbacks its filter description names.
#pragma once

#include "host/host_records.h"

// The filter's settings: eight track bars and four check boxes, in the filter table's order. Every
// host that hands the filter its settings sizes them with these.
constexpr int track_count = 8;
constexpr int check_count = 4;

#if defined(_WIN32)
#define QF_EXPORT __declspec(dllexport)
#else
#define QF_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// The module's one export: the static filter description, the same record on every call.
QF_EXPORT QF_HOST_ENTRY FILTER_DLL* QF_STDCALL GetFilterTable();

// The callbacks of the description. Each works on active_filter_state() and returns 1.
QF_HOST_ENTRY int QF_CDECL filter_proc(FILTER* filter, FILTER_PROC_INFO* proc_info);
QF_HOST_ENTRY int QF_CDECL filter_init(FILTER* filter);
QF_HOST_ENTRY int QF_CDECL filter_exit(FILTER* filter);
}

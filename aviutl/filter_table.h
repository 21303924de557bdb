// The plug-in's exported entry point and the callbacks its filter description names.
#pragma once

#include "host/host_records.h"

#include "state/settings.h"

// The filter's settings as the editor shows them: eight track bars and four check boxes, the
// settings table's levels and switches in its order.
constexpr int track_count = level_count;
constexpr int check_count = switch_count;

#if defined(_WIN32)
#define QF_EXPORT __declspec(dllexport)
#else
#define QF_EXPORT __attribute__((visibility("default")))
#endif

struct filter_state;

// The record the exported callbacks use on the calling thread: the one bound to this thread with
// bind_filter_state, or else the process-wide record.
filter_state& active_filter_state();

// Binds st to the calling thread (nullptr returns to the process-wide record) and returns the
// previous binding. Tests run the exported callbacks on records of their own.
filter_state* bind_filter_state(filter_state* st);

extern "C" {

// The module's one export: the static filter description, the same record on every call.
QF_EXPORT QF_HOST_ENTRY FILTER_DLL* QF_STDCALL GetFilterTable();

// The callbacks of the description. Each works on active_filter_state() and returns 1.
QF_HOST_ENTRY int QF_CDECL filter_proc(FILTER* filter, FILTER_PROC_INFO* proc_info);
QF_HOST_ENTRY int QF_CDECL filter_init(FILTER* filter);
QF_HOST_ENTRY int QF_CDECL filter_exit(FILTER* filter);
}

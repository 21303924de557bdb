// The editor's side of the plug-in interface, for --plugin: a filter module's table driven the way
// the editor drives it (its FILTER object with the settings, the two filtering-cache services,
// func_init, func_proc with a FILTER_PROC_INFO, func_exit), so that a real Quillfen.auf can be
// compared with the linked filter bit for bit. The only place in the command that knows the
// editor's records.
#pragma once

#include <string>

#include "host/host_records.h"
#include "state/settings.h"

// A plug-in module: where its filter table comes from. The module holds one process-wide state, so
// the runner gives it one worker.
struct editor_module {
    FILTER_DLL*(QF_STDCALL* get_table)() = nullptr;
};

// One worker's filter object and the services it calls.
struct editor_host {
    const FILTER_DLL* table = nullptr;
    FILTER filter{};
    EXFUNC services{};
    int track[8] = {};
    int check[4] = {};
    FILTER_PROC_INFO info{};
    // Answers get_ycp_filtering_cache_ex: frame k of the clip (k within it), or null.
    PIXEL_YC* (*frame)(void* context, int k) = nullptr;
    void* frame_context = nullptr;
    int frame_n = 0;  // of the frame in hand
};

// Fails (exit code 1) when the table cannot be used: none, no func_proc, more settings than the
// editor shows.
// Asks the module for its table once and keeps it in host.
void check_editor_table(editor_host& host, const editor_module& module);

// Copies the table into host's filter object with the settings and the services, and calls
// func_init. Empty when it started, else why not.
std::string start_editor_filter(editor_host& host, const quillfen_settings& settings);

// One frame: edit holds frame n (the filter may write it), temp is the scratch frame; both w x h
// with row stride max_w. Returns the frame that holds the result when func_proc returns.
const PIXEL_YC* run_editor_frame(editor_host& host, PIXEL_YC* edit, PIXEL_YC* temp, int w, int h, int max_w, int n,
                                 int frame_n);

// func_exit.
void stop_editor_filter(editor_host& host);

// The host's records for filter plug-ins, declared with the host's binary layout.
//
// The 32-bit plug-in is loaded by the real editor, so member order, types and sizes must match
// its layout exactly; the offsets are asserted below for 32-bit builds. 64-bit builds (tests,
// the command-line host) use the same member order with native pointer sizes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/pixel.h"

#if defined(_WIN32) && !defined(_WIN64)
#define QF_CDECL __cdecl
#define QF_STDCALL __stdcall
#else
#define QF_CDECL
#define QF_STDCALL
#endif

// Every entry point the host calls realigns the stack: the host guarantees only 4-byte alignment
// on 32-bit x86, while GCC's code assumes 16 bytes for its SSE spills.
#if defined(__i386__)
#define QF_HOST_ENTRY __attribute__((force_align_arg_pointer))
#else
#define QF_HOST_ENTRY
#endif

struct FILTER;
struct FILTER_PROC_INFO;

// Window types of the host's window procedure callback; the plug-in registers none, so opaque
// integers of the right width serve.
using qf_hwnd = void*;
using qf_uint = uint32_t;
using qf_wparam = uintptr_t;
using qf_lparam = intptr_t;
using qf_hinstance = void*;

// Service entries the plug-in never calls.
using exfunc_opaque = void(QF_CDECL*)();

struct EXFUNC {
    exfunc_opaque unused_0_43[44];  // 0 get_ycp_ofs .. 43 get_audio_filtering
    int(QF_CDECL* set_ycp_filtering_cache_size)(void* fp, int w, int h, int d, int flag);  // 44
    exfunc_opaque unused_45_49[5];  // 45 get_ycp_filtering_cache .. 49 get_pixel_filtered_ex
    PIXEL_YC*(QF_CDECL* get_ycp_filtering_cache_ex)(void* fp, void* editp, int n, int* w, int* h);  // 50
    exfunc_opaque unused_51_72[22];  // 51 exec_multi_thread_func .. 72 set_config
    int reserve[7];
};

struct FILTER_PROC_INFO {
    int flag;
    PIXEL_YC* ycp_edit;  // the frame being filtered; the result is the frame this points at on return
    PIXEL_YC* ycp_temp;  // scratch frame of the same size and stride
    int w;               // frame width in pixels
    int h;               // frame height in pixels
    int max_w;           // row stride in pixels of every frame buffer
    int max_h;           // rows allocated in every frame buffer
    int frame;           // current frame number, from 0
    int frame_n;         // number of frames
    int org_w;
    int org_h;
    int16_t* audiop;
    int audio_n;
    int audio_ch;
    void* pixelp;
    void* editp;  // opaque edit handle, passed back to the services
    int yc_size;
    int line_size;
    int reserve[8];
};

// The static filter description and the host's live filter object share their first 140 bytes:
// the host copies the description into the object and fills track, check, exfunc and the handles.
struct FILTER {
    int flag;
    int x;
    int y;
    const char* name;
    int track_n;
    const char* const* track_name;
    const int* track_default;
    const int* track_s;
    const int* track_e;
    int check_n;
    const char* const* check_name;
    const int* check_default;
    int(QF_CDECL* func_proc)(FILTER* fp, FILTER_PROC_INFO* fpip);
    int(QF_CDECL* func_init)(FILTER* fp);
    int(QF_CDECL* func_exit)(FILTER* fp);
    int(QF_CDECL* func_update)(FILTER* fp, int status);
    int(QF_CDECL* func_WndProc)(qf_hwnd hwnd, qf_uint message, qf_wparam wparam, qf_lparam lparam, void* editp,
                                FILTER* fp);
    int* track;  // current track values (host's object only)
    int* check;  // current check values (host's object only)
    void* ex_data_ptr;
    int ex_data_size;
    const char* information;
    int(QF_CDECL* func_save_start)(FILTER* fp, int s, int e, void* editp);
    int(QF_CDECL* func_save_end)(FILTER* fp, void* editp);
    EXFUNC* exfunc;
    qf_hwnd hwnd;
    qf_hinstance dll_hinst;
    void* ex_data_def;
    int(QF_CDECL* func_is_saveframe)(FILTER* fp, void* editp, int saveno, int frame, int fps, int edit_flag, int inter);
    int(QF_CDECL* func_project_load)(FILTER* fp, void* editp, void* data, int size);
    int(QF_CDECL* func_project_save)(FILTER* fp, void* editp, void* data, int* size);
    int(QF_CDECL* func_modify_title)(FILTER* fp, void* editp, int frame, char* title, int max_title);
    const char* dll_path;
    int reserve[2];
};

using FILTER_DLL = FILTER;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(FILTER_PROC_INFO) == 104);
static_assert(offsetof(FILTER_PROC_INFO, ycp_edit) == 4);
static_assert(offsetof(FILTER_PROC_INFO, ycp_temp) == 8);
static_assert(offsetof(FILTER_PROC_INFO, w) == 12);
static_assert(offsetof(FILTER_PROC_INFO, h) == 16);
static_assert(offsetof(FILTER_PROC_INFO, max_w) == 20);
static_assert(offsetof(FILTER_PROC_INFO, max_h) == 24);
static_assert(offsetof(FILTER_PROC_INFO, frame) == 28);
static_assert(offsetof(FILTER_PROC_INFO, frame_n) == 32);
static_assert(offsetof(FILTER_PROC_INFO, org_w) == 36);
static_assert(offsetof(FILTER_PROC_INFO, org_h) == 40);
static_assert(offsetof(FILTER_PROC_INFO, audiop) == 44);
static_assert(offsetof(FILTER_PROC_INFO, audio_n) == 48);
static_assert(offsetof(FILTER_PROC_INFO, audio_ch) == 52);
static_assert(offsetof(FILTER_PROC_INFO, pixelp) == 56);
static_assert(offsetof(FILTER_PROC_INFO, editp) == 60);
static_assert(offsetof(FILTER_PROC_INFO, yc_size) == 64);
static_assert(offsetof(FILTER_PROC_INFO, line_size) == 68);
static_assert(offsetof(FILTER_PROC_INFO, reserve) == 72);

static_assert(sizeof(FILTER) == 140);
static_assert(offsetof(FILTER, x) == 4);
static_assert(offsetof(FILTER, y) == 8);
static_assert(offsetof(FILTER, name) == 12);
static_assert(offsetof(FILTER, track_n) == 16);
static_assert(offsetof(FILTER, track_name) == 20);
static_assert(offsetof(FILTER, track_default) == 24);
static_assert(offsetof(FILTER, track_s) == 28);
static_assert(offsetof(FILTER, track_e) == 32);
static_assert(offsetof(FILTER, check_n) == 36);
static_assert(offsetof(FILTER, check_name) == 40);
static_assert(offsetof(FILTER, check_default) == 44);
static_assert(offsetof(FILTER, func_proc) == 48);
static_assert(offsetof(FILTER, func_init) == 52);
static_assert(offsetof(FILTER, func_exit) == 56);
static_assert(offsetof(FILTER, func_update) == 60);
static_assert(offsetof(FILTER, func_WndProc) == 64);
static_assert(offsetof(FILTER, track) == 68);
static_assert(offsetof(FILTER, check) == 72);
static_assert(offsetof(FILTER, ex_data_ptr) == 76);
static_assert(offsetof(FILTER, ex_data_size) == 80);
static_assert(offsetof(FILTER, information) == 84);
static_assert(offsetof(FILTER, func_save_start) == 88);
static_assert(offsetof(FILTER, func_save_end) == 92);
static_assert(offsetof(FILTER, exfunc) == 96);
static_assert(offsetof(FILTER, hwnd) == 100);
static_assert(offsetof(FILTER, dll_hinst) == 104);
static_assert(offsetof(FILTER, ex_data_def) == 108);
static_assert(offsetof(FILTER, func_is_saveframe) == 112);
static_assert(offsetof(FILTER, func_project_load) == 116);
static_assert(offsetof(FILTER, func_project_save) == 120);
static_assert(offsetof(FILTER, func_modify_title) == 124);
static_assert(offsetof(FILTER, dll_path) == 128);
static_assert(offsetof(FILTER, reserve) == 132);

static_assert(sizeof(EXFUNC) == 320);
static_assert(offsetof(EXFUNC, set_ycp_filtering_cache_size) == 0xB0);
static_assert(offsetof(EXFUNC, get_ycp_filtering_cache_ex) == 0xC8);
#endif

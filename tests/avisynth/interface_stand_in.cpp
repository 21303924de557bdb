// A stand-in for AviSynth+'s avisynth.dll, for the loader of the Windows plug-in: the C interface's
// functions the plug-in imports, of which avs_add_function records its call on standard output
// and the others, which loading the plug-in never calls, fail. Exported undecorated, as
// avisynth.dll exports them (the 32-bit functions are stdcall).
#include <cstdint>
#include <cstdio>

#define STAND_IN extern "C" __declspec(dllexport)

STAND_IN int __stdcall avs_add_function(void*, const char* name, const char* params, void* apply, void*)
{
    std::printf("add_function %s|%s|%s\n", name, params, apply != nullptr ? "apply" : "null");
    std::fflush(stdout);
    return 0;
}

STAND_IN const char* __stdcall avs_clip_get_error(void*) { return nullptr; }
STAND_IN void* __stdcall avs_get_frame(void*, int) { return nullptr; }
STAND_IN int __stdcall avs_get_pitch_p(const void*, int) { return 0; }
STAND_IN const uint8_t* __stdcall avs_get_read_ptr_p(const void*, int) { return nullptr; }
STAND_IN uint8_t* __stdcall avs_get_write_ptr_p(const void*, int) { return nullptr; }
STAND_IN void* __stdcall avs_new_c_filter(void*, void**, int64_t, int) { return nullptr; }
STAND_IN void* __stdcall avs_new_video_frame_p(void*, const void*, const void*) { return nullptr; }
STAND_IN void __stdcall avs_release_clip(void*) {}
STAND_IN void __stdcall avs_release_video_frame(void*) {}
STAND_IN char* __stdcall avs_save_string(void*, const char*, int) { return nullptr; }
STAND_IN void __stdcall avs_set_to_clip(void*, void*) {}

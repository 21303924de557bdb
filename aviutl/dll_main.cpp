// The module's start: Windows calls DllMain when the editor loads Quillfen.auf, before any other
// code of ours runs but the static constructors. The whole module is compiled for SSE2 (its float
// arithmetic is SSE2 throughout, from the frame callback's first instruction on), so on a
// processor without SSE2 any call into it would stop the editor with an illegal instruction.
// There the module declines to load instead, and the editor goes on without it.
//
// Loaded, it tells the processor module that records start as the plug-in interface asks, with the
// exception probes (the command and the frame-server plug-ins ask CPUID and XGETBV alone).
//
// This file alone is compiled without SSE (see CMakeLists.txt), and the module test checks that
// neither DllMain nor a static constructor holds an SSE instruction.
#include <windows.h>

#include <cpuid.h>

#include "cpu/cpu_detect.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    // __get_cpuid answers false where CPUID itself is missing (the ID flag cannot be toggled).
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return FALSE;
    if ((edx & bit_SSE2) == 0) return FALSE;
    cpu_start_up_with_exception_probes();
    return TRUE;
}

// Loads the Windows AviSynth+ plug-in as AviSynth+ would, against the tests' stand-in for
// avisynth.dll (beside this program), calls its entry point and prints, one a line: the module's
// exported names, the DLLs it imports from, what the stand-in recorded and what the entry point
// returned. The native tests run this under wine (wine64 for the 64-bit build) and check the
// lines. Exit status 1 when the module cannot be loaded or has no entry point.
#include <windows.h>

#include <cstdio>

#include "tests/support/pe_directories.h"

namespace {

// The entry point's exported name: the 32-bit one keeps its stdcall decoration.
#if defined(_WIN64)
const char* const entry_name = "avisynth_c_plugin_init";
#else
const char* const entry_name = "avisynth_c_plugin_init@4";
#endif

using plugin_init = const char*(__stdcall*)(void* env);

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: avisynth_plugin_loader PLUGIN.dll\n");
        return 2;
    }
    HMODULE module = LoadLibraryA(argv[1]);
    if (module == nullptr) {
        std::fprintf(stderr, "avisynth_plugin_loader: cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    print_directories(module);
    auto init = reinterpret_cast<plugin_init>(reinterpret_cast<void*>(GetProcAddress(module, entry_name)));
    if (init == nullptr) {
        std::fprintf(stderr, "avisynth_plugin_loader: %s has no %s\n", argv[1], entry_name);
        return 1;
    }
    std::fflush(stdout);
    int env = 0;  // the stand-in never looks into the environment
    const char* description = init(&env);
    std::printf("init returned %s\n", description != nullptr ? description : "null");
    std::fflush(stdout);
    return 0;
}

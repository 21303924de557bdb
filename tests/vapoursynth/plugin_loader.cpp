// Loads the 64-bit Windows plug-in as VapourSynth would, calls its entry point with a stand-in for
// the plug-in API that records every call, and prints, one a line: the module's exported names, the
// DLLs it imports from, and the recorded calls. The native tests run this under wine and check the
// lines. Exit status 1 when the module cannot be loaded or has no entry point.
#include <windows.h>

#include <VapourSynth4.h>

#include <cstdio>

#include "tests/support/pe_directories.h"

namespace {

int VS_CC api_version() noexcept { return VAPOURSYNTH_API_VERSION; }

int VS_CC record_config(const char* identifier, const char* name_space, const char* name, int plugin_version,
                        int api_version, int flags, VSPlugin*) noexcept
{
    std::printf("configPlugin %s|%s|%s|%d|%d|%d\n", identifier, name_space, name, plugin_version, api_version, flags);
    return 1;
}

int VS_CC record_function(const char* name, const char* args, const char* return_type, VSPublicFunction create, void*,
                          VSPlugin*) noexcept
{
    std::printf("registerFunction %s|%s|%s|%s\n", name, args, return_type, create != nullptr ? "create" : "null");
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: plugin_loader PLUGIN.dll\n");
        return 2;
    }
    HMODULE module = LoadLibraryA(argv[1]);
    if (module == nullptr) {
        std::fprintf(stderr, "plugin_loader: cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    print_directories(module);
    auto init =
        reinterpret_cast<VSInitPlugin>(reinterpret_cast<void*>(GetProcAddress(module, "VapourSynthPluginInit2")));
    if (init == nullptr) {
        std::fprintf(stderr, "plugin_loader: %s has no VapourSynthPluginInit2\n", argv[1]);
        return 1;
    }
    const VSPLUGINAPI api = {api_version, record_config, record_function};
    init(reinterpret_cast<VSPlugin*>(&module), &api);
    std::fflush(stdout);
    return 0;
}

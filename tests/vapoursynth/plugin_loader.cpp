// Loads the 64-bit Windows plug-in as VapourSynth would, calls its entry point with a stand-in for
// the plug-in API that records every call, and prints, one a line: the module's exported names, the
// DLLs it imports from, and the recorded calls. The native tests run this under wine and check the
// lines. Exit status 1 when the module cannot be loaded or has no entry point.
#include <windows.h>

#include <VapourSynth4.h>

#include <cstdio>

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

template <class T>
const T* at(HMODULE module, DWORD rva)
{
    return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(module) + rva);
}

// The names in the module's export directory and the DLLs of its import directory.
void print_directories(HMODULE module)
{
    const IMAGE_DOS_HEADER* dos = at<IMAGE_DOS_HEADER>(module, 0);
    const IMAGE_NT_HEADERS* nt = at<IMAGE_NT_HEADERS>(module, static_cast<DWORD>(dos->e_lfanew));
    const IMAGE_DATA_DIRECTORY& exports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (exports.VirtualAddress != 0) {
        const IMAGE_EXPORT_DIRECTORY* dir = at<IMAGE_EXPORT_DIRECTORY>(module, exports.VirtualAddress);
        std::printf("exported functions %lu\n", static_cast<unsigned long>(dir->NumberOfFunctions));
        const DWORD* names = at<DWORD>(module, dir->AddressOfNames);
        for (DWORD i = 0; i < dir->NumberOfNames; ++i) std::printf("export %s\n", at<char>(module, names[i]));
    }
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress != 0) {
        for (const IMAGE_IMPORT_DESCRIPTOR* d = at<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress);
             d->Name != 0; ++d)
            std::printf("import %s\n", at<char>(module, d->Name));
    }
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

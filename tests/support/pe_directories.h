// For the tests' loaders of Windows plug-ins: prints, one a line, the names in a loaded module's
// export directory ("exported functions N", then "export NAME") and the DLLs of its import
// directory ("import NAME"), which the native tests check.
#pragma once

#include <windows.h>

#include <cstdio>

template <class T>
const T* module_at(HMODULE module, DWORD rva)
{
    return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(module) + rva);
}

inline void print_directories(HMODULE module)
{
    const IMAGE_DOS_HEADER* dos = module_at<IMAGE_DOS_HEADER>(module, 0);
    const IMAGE_NT_HEADERS* nt = module_at<IMAGE_NT_HEADERS>(module, static_cast<DWORD>(dos->e_lfanew));
    const IMAGE_DATA_DIRECTORY& exports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (exports.VirtualAddress != 0) {
        const IMAGE_EXPORT_DIRECTORY* dir = module_at<IMAGE_EXPORT_DIRECTORY>(module, exports.VirtualAddress);
        std::printf("exported functions %lu\n", static_cast<unsigned long>(dir->NumberOfFunctions));
        const DWORD* names = module_at<DWORD>(module, dir->AddressOfNames);
        for (DWORD i = 0; i < dir->NumberOfNames; ++i) std::printf("export %s\n", module_at<char>(module, names[i]));
    }
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress != 0) {
        for (const IMAGE_IMPORT_DESCRIPTOR* d = module_at<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress);
             d->Name != 0; ++d)
            std::printf("import %s\n", module_at<char>(module, d->Name));
    }
}

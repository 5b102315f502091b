// The library planted beside the program of the planted-library tests (tests/CMakeLists.txt): a
// wintrust.dll of the tests' own, which a Wine DLL override lets the ordinary search order
// prefer to the system's.
#pragma once

#include <windows.h>

#include <string>

namespace planted {

inline std::wstring ModuleFile(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    return std::wstring(path, length < MAX_PATH ? length : 0);
}

inline std::wstring SystemFile(const wchar_t* name) {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder, length < MAX_PATH ? length : 0) + L"\\" + name;
}

// The planted library's path beside the program.
inline std::wstring BesideTheProgram(const wchar_t* name) {
    const std::wstring program = ModuleFile(nullptr);
    return program.substr(0, program.find_last_of(L'\\') + 1) + name;
}

// True when `module` is the planted library (it exports what the system's does not).
inline bool IsPlanted(HMODULE module) {
    return module != nullptr && GetProcAddress(module, "KxPlantedStandIn") != nullptr;
}

}  // namespace planted

// The version-resource fixtures of RCL: small DLLs that windres built into fixtures\rcl beside
// the test programs (tests/fixtures/rcl).
#pragma once

#include <windows.h>

#include <string>

inline std::wstring RCLFixturePath(const wchar_t* name) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder = folder.substr(0, folder.find_last_of(L"\\/") + 1);
    return folder + L"fixtures\\rcl\\" + name + L".dll";
}

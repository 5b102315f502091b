// Short (8.3) and long forms of paths.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

// 1 when the path holds no short-name component, else 0. A `~` marks one when a decimal digit
// follows it, the end of the path, `.` or `\` follows the digit, a `\` stands somewhere before
// it, and the component from just after the nearest such `\` up to and including the digit is
// 5 to 8 characters long: C:\PROGRA~1\x.exe gives 0; C:\AB~1\x.exe and C:\PROGRA~12\x.exe give
// 1. A null path gives 1.
uint32_t IsLongFormPath(const wchar_t* path);

// The system's GetLongPathNameW. Reached through this pointer so that tests can stand in for
// the system (Wine's hashed short names never take the ~digit form that IsLongFormPath looks
// for); set it only through a ScopedSeam.
using GetLongPathNameFn = DWORD(WINAPI*)(LPCWSTR shortPath, LPWSTR longPath, DWORD capacity);
extern std::atomic<GetLongPathNameFn> g_pfnGetLongPathNameW;

inline DWORD CallGetLongPathNameW(const wchar_t* shortPath, wchar_t* longPath, DWORD capacity) {
    return g_pfnGetLongPathNameW.load(std::memory_order_acquire)(shortPath, longPath, capacity);
}

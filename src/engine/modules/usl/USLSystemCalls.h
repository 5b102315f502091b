// The system calls by which the installed-software module starts its workers and walks the
// registry, reached through pointers so that tests can make a thread creation fail or hold a
// worker inside an enumeration. Set them only through a ScopedSeam (common/ScopedSeam.h).
#pragma once

#include <windows.h>

#include <atomic>

using CreateThreadFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                                       LPTHREAD_START_ROUTINE start, LPVOID parameter,
                                       DWORD flags, LPDWORD threadId);
using RegEnumValueFn = LONG(WINAPI*)(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars,
                                     LPDWORD reserved, LPDWORD type, LPBYTE data,
                                     LPDWORD dataBytes);
using RegEnumKeyExFn = LONG(WINAPI*)(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars,
                                     LPDWORD reserved, LPWSTR className, LPDWORD classChars,
                                     PFILETIME lastWritten);

extern std::atomic<CreateThreadFn> g_pfnUSLCreateThread;
extern std::atomic<RegEnumValueFn> g_pfnUSLRegEnumValueW;
extern std::atomic<RegEnumKeyExFn> g_pfnUSLRegEnumKeyExW;

// The system calls by which the essential-file module learns the running system, reached
// through pointers so that tests can stand in for other versions, architectures and failing
// folder queries. Set them only through a ScopedSeam (common/ScopedSeam.h).
#pragma once

#include <windows.h>

#include <atomic>

using GetVersionExFn = BOOL(WINAPI*)(LPOSVERSIONINFOW version);
using SHGetFolderPathFn = HRESULT(WINAPI*)(HWND owner, int folder, HANDLE token, DWORD flags,
                                           LPWSTR path);
using GetNativeSystemInfoFn = void(WINAPI*)(LPSYSTEM_INFO info);
// Looks "GetNativeSystemInfo" up in "kernel32.dll"; null when it cannot be resolved.
using ResolveGetNativeSystemInfoFn = GetNativeSystemInfoFn (*)();

extern std::atomic<GetVersionExFn> g_pfnEFLGetVersionExW;
extern std::atomic<SHGetFolderPathFn> g_pfnEFLSHGetFolderPathW;
extern std::atomic<ResolveGetNativeSystemInfoFn> g_pfnEFLResolveGetNativeSystemInfo;

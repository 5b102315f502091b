// The system calls by which the installed-software module starts its workers, walks the
// registry and reads a folder's security, reached through pointers so that tests can make a
// thread creation fail, hold a worker inside an enumeration or answer with descriptors that
// Wine cannot give. Set them only through a ScopedSeam (common/ScopedSeam.h).
#pragma once

#include <windows.h>
#include <aclapi.h>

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

using GetNamedSecurityInfoFn = DWORD(WINAPI*)(LPCWSTR name, SE_OBJECT_TYPE type,
                                              SECURITY_INFORMATION what, PSID* owner,
                                              PSID* group, PACL* dacl, PACL* sacl,
                                              PSECURITY_DESCRIPTOR* descriptor);

extern std::atomic<CreateThreadFn> g_pfnUSLCreateThread;
extern std::atomic<RegEnumValueFn> g_pfnUSLRegEnumValueW;
extern std::atomic<RegEnumKeyExFn> g_pfnUSLRegEnumKeyExW;
extern std::atomic<GetNamedSecurityInfoFn> g_pfnUSLGetNamedSecurityInfoW;

// The process-wide loader of the two newer catalog functions of wintrust.dll,
// CryptCATAdminAcquireContext2 and CryptCATAdminCalcHashFromFileHandle2. The catalog
// operations use the pair only when both exist, and the older CryptCATAdminAcquireContext and
// CryptCATAdminCalcHashFromFileHandle otherwise.
//
// wintrust.dll is loaded from the system folder only, never through the ordinary search path.
// g_WintrustCatalogApi2 is built while the module loads (ModuleGlobals.cpp), never changes
// afterwards and frees its module at unload; any thread may read it.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <mscat.h>

#include "common/UniqueHandle.h"

using CryptCATAdminCalcHashFromFileHandle2Fn = BOOL(WINAPI*)(HCATADMIN, HANDLE, DWORD*, BYTE*,
                                                              DWORD);
using CryptCATAdminAcquireContext2Fn = BOOL(WINAPI*)(HCATADMIN*, const GUID*, PCWSTR,
                                                      PCCERT_STRONG_SIGN_PARA, DWORD);

// The system functions the loader itself calls; a test hands in its own to follow the paths of
// older systems (no AddDllDirectory, no LoadLibraryExW, no system folder).
struct WintrustLoaderCalls {
    decltype(&::GetModuleHandleW) getModuleHandle = &::GetModuleHandleW;
    decltype(&::GetProcAddress) getProcAddress = &::GetProcAddress;
    decltype(&::GetSystemDirectoryW) getSystemDirectory = &::GetSystemDirectoryW;
    decltype(&::LoadLibraryW) loadLibrary = &::LoadLibraryW;
};

class WintrustCatalogApi2 {
public:
    // Loads wintrust.dll from the system folder and looks the pair up. Any failure leaves the
    // pair (or both pointers) null; nothing is logged.
    WintrustCatalogApi2() : WintrustCatalogApi2(WintrustLoaderCalls()) {}
    explicit WintrustCatalogApi2(const WintrustLoaderCalls& calls);
    WintrustCatalogApi2(const WintrustCatalogApi2&) = delete;
    WintrustCatalogApi2& operator=(const WintrustCatalogApi2&) = delete;

    // True only when both newer functions were found; one alone is never used.
    bool HasPair() const {
        return fn_pCryptCATAdminCalcHashFromFileHandle2 != nullptr &&
               fn_pCryptCATAdminAcquireContext2 != nullptr;
    }

    CryptCATAdminCalcHashFromFileHandle2Fn fn_pCryptCATAdminCalcHashFromFileHandle2 = nullptr;
    CryptCATAdminAcquireContext2Fn fn_pCryptCATAdminAcquireContext2 = nullptr;
    // The module this loader loaded, freed with it.
    UniqueModule m_hWintrust;
};

extern WintrustCatalogApi2 g_WintrustCatalogApi2;

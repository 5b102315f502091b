/*
 * Gives the module's call pointers their starting values: two Windows functions directly, and a
 * resolver that looks the third up at run time.
 */
#include "engine/modules/efl/EFLSystemCalls.h"

#include <shlobj.h>

namespace {

GetNativeSystemInfoFn ResolveFromKernel32() {
    // GetModuleHandleW adds no reference to the module, so there is nothing to release.
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<GetNativeSystemInfoFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "GetNativeSystemInfo")));
}

}  // namespace

std::atomic<GetVersionExFn> g_pfnEFLGetVersionExW{&::GetVersionExW};
std::atomic<SHGetFolderPathFn> g_pfnEFLSHGetFolderPathW{&::SHGetFolderPathW};
std::atomic<ResolveGetNativeSystemInfoFn> g_pfnEFLResolveGetNativeSystemInfo{&ResolveFromKernel32};

#include "engine/operations/WLEngineHelper.h"

#include <windows.h>

#include <atomic>

#include "common/Log.h"
#include "common/RegistryKey.h"

namespace {

std::atomic<uint32_t> g_bImpersonateToUserLoaded{0};
std::atomic<uint32_t> g_dwImpersonateToUser{0};

HMODULE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

}  // namespace

WLStatus WLEngineHelper::QJ_HelpGetRootFolderPath(std::wstring& root) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(ThisModule(), path, MAX_PATH);
    // A name that filled the buffer was cut: it names no folder of ours.
    if (length == 0 || length >= MAX_PATH) {
        KX_LOG(40, L"GetModuleFileName failed");
        return wlstatus::kGeneralFailure;
    }
    const std::wstring full(path, length);
    const std::size_t separator = full.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        KX_LOG(40, L"Convert Module Path failed");
        return wlstatus::kGeneralFailure;
    }
    root = full.substr(0, separator + 1);
    return wlstatus::kSuccess;
}

bool WLEngineHelper::QJ_HelpGetResourceCompanyName(uint32_t& value) {
    UniqueRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kWLRegistryKey, KEY_READ) != ERROR_SUCCESS) {
        return false;
    }
    value = 1;
    if (const auto stored = key.ReadDword(L"ResourceCompanyName")) {
        value = *stored;
        KX_LOG(40, L" ResourceCompanyName change to %d", value);
    }
    return true;
}

WLStatus WLEngineHelper::QJ_HelpGetImpersonateToUser(uint32_t* value, uint64_t* size) {
    if (g_bImpersonateToUserLoaded.load() == 0) {
        UniqueRegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, kWLRegistryKey, KEY_READ) == ERROR_SUCCESS) {
            uint32_t data = 0;
            const LONG result = key.QueryDword(L"ImpersonateToUser", data);
            KX_LOG(40, L"lRetVal=[%d], data=[%d]", result, data);
            g_dwImpersonateToUser = result == ERROR_SUCCESS ? data : 0;
            if (result == ERROR_SUCCESS) {
                KX_LOG(40, L"dwImpersonateToUser=[%d] by query Registry", data);
            }
            g_bImpersonateToUserLoaded = 1;
        }
    }
    if (value != nullptr) {
        *value = g_dwImpersonateToUser.load();
    }
    if (size != nullptr) {
        *size = sizeof(uint32_t);
    }
    return wlstatus::kSuccess;
}

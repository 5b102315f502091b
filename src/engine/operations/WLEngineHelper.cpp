/*
 * Answers small questions about the surroundings of the engine: where its module file lies, what
 * one registry setting holds, and what the host knows about a process. The functions share no
 * state and need no order of calls; each opens what it needs and lets go of it before returning.
 */
#include "engine/operations/WLEngineHelper.h"

#include <windows.h>

#include "common/Log.h"
#include "common/PYRXEngineHelper.h"
#include "common/RegistryKey.h"

namespace {

HMODULE ThisModule() {
    HMODULE module = nullptr;
    // The address of this function picks the module that contains it, where a null handle would
    // mean the host program. The reference count stays unchanged, so no FreeLibrary is owed.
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
    // The separator itself is kept: for C:\Kx\a.dll it is found at index 5, and the first 6
    // characters give C:\Kx\.
    root = full.substr(0, separator + 1);
    return wlstatus::kSuccess;
}

bool WLEngineHelper::QJ_HelpGetResourceCompanyName(uint32_t& value) {
    UniqueRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kWLRegistryKey, KEY_READ) != ERROR_SUCCESS) {
        return false;
    }
    // Set before the read, so that an opened key without the value yields 1.
    value = 1;
    if (const auto stored = key.ReadDword(L"ResourceCompanyName")) {
        value = *stored;
        KX_LOG(40, L" ResourceCompanyName change to %d", value);
    }
    return true;
}

WLStatus WLEngineHelper::QJ_HelpProcInfoQuery(const ProcInfoQuery* query, ProcInfo* info,
                                              uint32_t* imagePathChars) {
    if (query == nullptr || info == nullptr) {
        return wlstatus::kInvalidParameter;
    }
    const bool wantsName = (query->mask & kProcInfoName) != 0;
    // The name is answered only for flag 0; refusing here spares opening an interface.
    if (wantsName && query->flag != 0) {
        return wlstatus::kInvalidParameter;
    }
    PyrxInterfacePtr handle =
        PYRXEngineHelper::PYRXQueryInterface(kPyrxFileServicesModule, kPyrxFileServicesSubModule);
    if (!handle) {
        KX_LOG_AS(L"PYRXEngineHelper::QueryProcess", 20, L"failed to get interface");
        return wlstatus::kGeneralFailure;
    }
    WLStatus status = PYRXEngineHelper::_QueryProcInfo(handle.get(), query, info, imagePathChars);
    if (wantsName) {
        status = PYRXEngineHelper::_QueryProcName(handle.get(), query->processId, info);
    }
    return status;
}

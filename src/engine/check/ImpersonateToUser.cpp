/*
 * Reads a registry setting on first use and serves it from two atomics afterwards, so a later
 * change in the registry is not seen until the module is loaded again.
 */
#include "engine/check/ImpersonateToUser.h"

#include <windows.h>

#include <atomic>

#include "common/Log.h"
#include "common/RegistryKey.h"

namespace {

std::atomic<uint32_t> g_bImpersonateToUserLoaded{0};
std::atomic<uint32_t> g_dwImpersonateToUser{0};

}  // namespace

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
            // Set after the value, so a thread that sees the flag also finds the value. An absent
            // value is settled as 0, but a key that could not be opened leaves the flag clear and
            // is tried again at the next call.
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

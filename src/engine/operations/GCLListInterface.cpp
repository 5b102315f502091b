// The good-company list interface (engine table slots 19 to 24, 26 to 33, 35 and 36): the
// pattern version texts, adding and removing good companies, the legacy check's cache size,
// the list iterators, the revocation switch, a file's first signer, and the pattern load
// configuration.
//
// The version texts, the revocation switch and the load configuration work whether or not GCL
// is initialised; the others answer 0xE02100C0 while it is not. Every change of the list
// empties both result caches and the host's stored GCL, RCL and DSV answers.
#include <new>
#include <string>

#include "common/Log.h"
#include "common/RegistryKey.h"
#include "engine/modules/gcl/GCLIterator.h"
#include "engine/operations/RunningGCL.h"
#include "engine/operations/kestrum.h"
#include "engine/owner/StoredListAnswers.h"
#include "engine/patternmgr/PatternLoadConfig.h"

namespace {

// A required output pointer that the caller left null.
WLStatus NoOutput(const wchar_t* function) {
    KX_LOG_AS(function, 20, L"no output given");
    return wlstatus::kBadEngineArgument;
}

// The text through the module's locked accessor: a pattern run that replaces it meanwhile
// leaves the copy whole, the old text or the new.
WLStatus CopyVersionText(const wchar_t* function, GCLClass::PatternSlot slot, std::wstring* text) {
    if (text == nullptr) {
        return NoOutput(function);
    }
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    try {
        *text = owner->m_GCL.PatternVersionText(slot);
    } catch (const std::bad_alloc&) {
        KX_LOG_AS(function, 20, L"no memory for the version text");
        return wlstatus::kOutOfMemory;
    }
    return wlstatus::kSuccess;
}

// After a change of the list: the host's stored answers of the modules that read it go.
WLStatus ListChanged(CWListModules& owner) {
    ClearStoredListAnswers(owner);
    return wlstatus::kSuccess;
}

}  // namespace

WLStatus KXWLIST_GCL_GetCurrentPatternVersionString(std::wstring* text) {
    return CopyVersionText(L"KXWLIST_GCL_GetCurrentPatternVersionString",
                           GCLClass::PatternSlot::Global, text);
}

WLStatus KXWLIST_GCL_GetOEMVUPatternVersionString(std::wstring* text) {
    return CopyVersionText(L"KXWLIST_GCL_GetOEMVUPatternVersionString",
                           GCLClass::PatternSlot::OEMVU, text);
}

WLStatus KXWLIST_GCL_GetOEMLocalPatternVersionString(std::wstring* text) {
    return CopyVersionText(L"KXWLIST_GCL_GetOEMLocalPatternVersionString",
                           GCLClass::PatternSlot::OEMLocal, text);
}

WLStatus KXWLIST_GCL_AddGoodCompany(const wchar_t* company) {
    KX_LOG(40, L"start KXWLIST_GCL_AddGoodCompany");
    // The module's state is tested before the name.
    return OnRunningGCL(L"KXWLIST_GCL_AddGoodCompany", [company](CWListModules& owner) {
        if (company == nullptr) {
            KX_LOG_AS(L"KXWLIST_GCL_AddGoodCompany", 20, L"no company name given");
            return wlstatus::kEngineFailure;
        }
        const WLStatus added = owner.m_GCL.AddGoodCompany(company);
        return added == wlstatus::kSuccess ? ListChanged(owner) : added;
    });
}

WLStatus KXWLIST_GCL_RemoveGoodCompany(const wchar_t* company) {
    KX_LOG(40, L"start KXWLIST_GCL_RemoveGoodCompany");
    // The name is tested before the module's state.
    if (company == nullptr) {
        KX_LOG(20, L"no company name given");
        return wlstatus::kEngineFailure;
    }
    return OnRunningGCL(L"KXWLIST_GCL_RemoveGoodCompany", [company](CWListModules& owner) {
        if (!owner.m_GCL.removeGoodCompany(company)) {
            KX_LOG_AS(L"KXWLIST_GCL_RemoveGoodCompany", 40, L"the good-company list is empty");
            return wlstatus::kEngineFailure;
        }
        return ListChanged(owner);
    });
}

WLStatus KXWLIST_GCL_RemoveALLGoodCompany() {
    KX_LOG(40, L"start KXWLIST_GCL_RemoveALLGoodCompany");
    return OnRunningGCL(L"KXWLIST_GCL_RemoveALLGoodCompany", [](CWListModules& owner) {
        owner.m_GCL.RemoveAllGoodCompanies();
        return ListChanged(owner);
    });
}

WLStatus KXWLIST_GCL_CreateGCLIterator(uint64_t* handle) {
    if (handle == nullptr) {
        return NoOutput(L"KXWLIST_GCL_CreateGCLIterator");
    }
    return OnRunningGCL(L"KXWLIST_GCL_CreateGCLIterator", [handle](CWListModules& owner) {
        return owner.m_GCL.CreateGCLIterator(handle);
    });
}

WLStatus KXWLIST_GCL_DestroyGCLIterator(uint64_t handle) {
    return OnRunningGCL(L"KXWLIST_GCL_DestroyGCLIterator", [handle](CWListModules& owner) {
        return owner.m_GCL.DestroyGCLIterator(handle);
    });
}

WLStatus KXWLIST_GCL_IncrementGCLIterator(uint64_t handle, GCLIteratorEntry* entry) {
    if (entry == nullptr) {
        return NoOutput(L"KXWLIST_GCL_IncrementGCLIterator");
    }
    return OnRunningGCL(L"KXWLIST_GCL_IncrementGCLIterator", [handle, entry](CWListModules& owner) {
        return owner.m_GCL.IncrementGCLIterator(handle, entry);
    });
}

WLStatus KXWLIST_GCL_Set_Revocation_Check(uint8_t on) {
    KX_LOG(40, L"start KXWLIST_GCL_Set_Revocation_Check");
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    owner->m_GCL.SetRevocationCheck(on);
    return wlstatus::kSuccess;
}

WLStatus KXWLIST_GCL_Get_Revocation_Check(uint8_t* on) {
    KX_LOG(40, L"start KXWLIST_GCL_Get_Revocation_Check");
    if (on == nullptr) {
        return NoOutput(L"KXWLIST_GCL_Get_Revocation_Check");
    }
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    *on = owner->m_GCL.RevocationCheck();
    return wlstatus::kSuccess;
}

WLStatus KXWLIST_GCL_SetCacheSize(int32_t size) {
    KX_LOG(40, L"start KXWLIST_GCL_SetCacheSize");
    return OnRunningGCL(L"KXWLIST_GCL_SetCacheSize", [size](CWListModules& owner) {
        // Capacity and batch change together under the cache's lock.
        owner.m_GCL.LegacyResultCache().SetCapacity(size);
        return wlstatus::kSuccess;
    });
}

WLStatus KXWLIST_GCL_GetCacheSize(uint32_t* size) {
    KX_LOG(40, L"start KXWLIST_GCL_GetCacheSize");
    return OnRunningGCL(L"KXWLIST_GCL_GetCacheSize", [size](CWListModules& owner) {
        if (size == nullptr) {
            return NoOutput(L"KXWLIST_GCL_GetCacheSize");
        }
        *size = static_cast<uint32_t>(owner.m_GCL.LegacyResultCache().Capacity());
        return wlstatus::kSuccess;
    });
}

WLStatus KXWLIST_GCL_GetIssuer(const wchar_t* path, wchar_t* buffer, uint32_t* length) {
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    if (!owner->m_GCL.IsInitialised()) {
        KX_LOG(40, L"query issuer before GCL initialization.");
        return wlstatus::kEngineFailure;
    }
    // A buffer too small is no failure: the needed length comes back.
    const WLStatus status = owner->m_GCL.getIssuerV2(path, buffer, length);
    if (WLFailed(status)) {
        KX_LOG(40, L"ERROR getIssuerV2. status= 0x%x ", status);
        return wlstatus::kEngineFailure;
    }
    return wlstatus::kSuccess;
}

WLStatus KXWLIST_GCL_GetRegLoadPatternConfig(uint32_t* value) {
    if (value == nullptr) {
        return NoOutput(L"KXWLIST_GCL_GetRegLoadPatternConfig");
    }
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    // The value in force, not the one stored for the next initial run.
    *value = g_dwGCLPtnLoadCfg.load();
    return wlstatus::kSuccess;
}

WLStatus KXWLIST_GCL_SetRegLoadPatternConfig(uint32_t value) {
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    // Opened, never created: without the module's key nothing is stored. The registry calls
    // answer their error themselves (they set no last error), so their answers are logged.
    UniqueRegKey key;
    const LONG opened = key.Open(HKEY_LOCAL_MACHINE, kWLRegistryKey,
                                 KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY);
    if (opened != ERROR_SUCCESS) {
        KX_LOG(40, L"RegOpenKeyExW fail! Getlasterror = %d", static_cast<int>(opened));
        return wlstatus::kEngineFailure;
    }
    // Stored unchanged: the next initial run replaces a value above 7 by 7. The value in force
    // stays until then.
    const LONG written = key.WriteDword(kGCLLoadCfgValueName, value);
    key.Reset();
    if (written != ERROR_SUCCESS) {
        KX_LOG(40, L"RegSetValueExW fail! Getlasterror = %d", static_cast<int>(written));
        return wlstatus::kEngineFailure;
    }
    KX_LOG(40, L"RegSetValueExW Succeed! dwValue = %d", static_cast<int>(value));
    return wlstatus::kSuccess;
}

// Engine lifecycle: starting, stopping and steering the check modules.
#include "engine/kestrum.h"

#include "common/Log.h"
#include "engine/CWListModules.h"
#include "engine/kestrumInternalFunc.h"

namespace {

constexpr uint32_t kEntryHash = 1;
constexpr uint32_t kEntryNFC = 3;
constexpr uint32_t kEntryGCL = 4;

// WLSubModuleStatus values.
constexpr uint32_t kStepFailed = 0;
constexpr uint32_t kDeinitFailed = 1;
constexpr uint32_t kInitialised = 3;
constexpr uint32_t kDeinitialised = 4;
constexpr uint32_t kNotRun = 7;
constexpr uint32_t kPatternLoaded = 8;
constexpr uint32_t kPatternLoadFailed = 9;
constexpr uint32_t kUpdateStarted = 10;

using wlstatus::kGCLDeinitFailed;
using wlstatus::kGCLNotInitialised;
using wlstatus::kGCLPatternLoadFailed;
using wlstatus::kNFCDeinitFailed;
using wlstatus::kNFCInitFailed;
using wlstatus::kTwoModulesFailed;

// A status array the caller may leave out.
class StatusArray {
public:
    explicit StatusArray(WLSubModuleStatus* status) : m_status(status) {}
    void Set(uint32_t entry, uint32_t value) {
        if (m_status != nullptr) {
            m_status->entry[entry] = value;
        }
    }

private:
    WLSubModuleStatus* m_status;
};

// The module and the number that the enable switches name.
std::atomic<uint32_t>* ModuleSwitch(CWListModules& owner, uint32_t moduleId) {
    switch (moduleId) {
    case 2: return &owner.m_NFC.enabled;
    case 3: return &owner.m_GCL.enabled;
    case 4: return &owner.m_WFP.enabled;
    case 5: return &owner.m_RCL.enabled;
    case 6: return &owner.m_USL.enabled;
    case 7: return &owner.m_GCL.dsvEnabled;
    case 8: return &owner.m_AFI.enabled;
    default: return nullptr;
    }
}

}  // namespace

WLStatus KXWLIST_initEng(WLSubModuleStatus* statusArray, uint32_t needCheckCatalog) {
    KX_LOG(40, L"start KXWLIST_initEng");
    StatusArray status(statusArray);
    status.Set(2, kNotRun);
    status.Set(kEntryNFC, kNotRun);
    status.Set(kEntryGCL, kNotRun);
    status.Set(kEntryHash, 0);
    WLStatus result = wlstatus::kSuccess;

    KX_LOG(40, L"start Init hash object");
    {
        HashManager& hash = CWListModules::GetOrCreate()->m_hash;
        if (hash.initialised.load() == 0) {
            hash.initialised = 1;
            hash.sizeLimit = HashManager::kSizeLimit;
        }
    }
    KX_LOG(40, L"Success Init hash object");
    status.Set(kEntryHash, kInitialised);

    KX_LOG(40, L"start Init USL object");
    if (CWListModules::GetOrCreate()->m_USL.init() == wlstatus::kSuccess) {
        KX_LOG(40, L"Success init USL");
    } else {
        KX_LOG(40, L"Fail init USL");
    }

    KX_LOG(40, L"Start init NFC");
    bool nfcFailed = false;
    if (CWListModules::GetOrCreate()->m_NFC.init() == wlstatus::kSuccess) {
        KX_LOG(40, L"Success init NFC");
        status.Set(kEntryNFC, kInitialised);
    } else {
        KX_LOG(40, L"Fail init NFC");
        status.Set(kEntryNFC, kStepFailed);
        result = kNFCInitFailed;
        nfcFailed = true;
    }

    KX_LOG(40, L"Start init RCL");
    const WLStatus rcl = CWListModules::GetOrCreate()->m_RCL.init();
    if (rcl == wlstatus::kSuccess) {
        KX_LOG(40, L"Success init RCL");
    } else if (rcl == wlstatus::kEngineFailure) {
        KX_LOG(40, L"Fail init RCL");
    }

    KX_LOG(40, L"Start init AFI");
    const WLStatus afi = CWListModules::GetOrCreate()->m_AFI.init();
    if (afi == wlstatus::kSuccess) {
        KX_LOG(40, L"Success init AFI");
    } else if (afi == wlstatus::kEngineFailure) {
        KX_LOG(40, L"Fail init AFI");
    }

    CWListModules::GetOrCreate()->bNeedCheckCatalog = needCheckCatalog;

    KX_LOG(40, L"Start init GCL");
    const WLStatus gcl = CWListModules::GetOrCreate()->m_GCL.initialize();
    if (gcl == wlstatus::kSuccess) {
        KX_LOG(40, L"Success init GCL");
        status.Set(kEntryGCL, kInitialised);
    } else if (gcl == kGCLPatternLoadFailed) {
        status.Set(kEntryGCL, kPatternLoadFailed);
        result = nfcFailed ? kTwoModulesFailed : kGCLPatternLoadFailed;
    } else if (gcl == wlstatus::kEngineFailure) {
        KX_LOG(40, L"Fail init GCL");
        status.Set(kEntryGCL, kStepFailed);
        result = nfcFailed ? kTwoModulesFailed : kGCLNotInitialised;
    }

    KX_LOG(40, L"Start init WFP");
    const WLStatus wfp = CWListModules::GetOrCreate()->m_WFP.init();
    if (wfp == wlstatus::kSuccess) {
        KX_LOG(40, L"Success init WFP");
    } else if (wfp == wlstatus::kEngineFailure) {
        KX_LOG(40, L"Fail init WFP");
    }

    StartAllowListCounterSets();
    return result;
}

WLStatus KXWLIST_DeInitEng(WLSubModuleStatus* statusArray) {
    KX_LOG(40, L"start KXWLIST_DeInitEng");
    StatusArray status(statusArray);
    status.Set(2, kNotRun);
    status.Set(kEntryNFC, kNotRun);
    status.Set(kEntryGCL, kNotRun);
    status.Set(kEntryHash, 1);
    WLStatus result = wlstatus::kSuccess;

    KX_LOG(40, L"start deinit hash object");
    HashManager& hash = CWListModules::GetOrCreate()->m_hash;
    if (hash.initialised.load() != 0) {
        hash.initialised = 0;
        KX_LOG(40, L"Success deinit hash object");
    } else {
        KX_LOG(40, L"try to deinit hash object without proper deinit");
    }
    status.Set(kEntryHash, kDeinitialised);

    KX_LOG(40, L"start deinit USL ");
    USLClass& usl = CWListModules::GetOrCreate()->m_USL;
    if (usl.IsInitialised()) {
        if (usl.stopWorkingThreads() == wlstatus::kEngineFailure) {
            KX_LOG(40, L"Fail uninit USL object");
        } else {
            KX_LOG(40, L"Success uninit USL object");
        }
    } else {
        KX_LOG(40, L"Try to deinit USL without proper init");
    }

    KX_LOG(40, L"start deinit NFC ");
    bool nfcFailed = false;
    KXRTEClass& nfc = CWListModules::GetOrCreate()->m_NFC;
    if (nfc.IsInitialised()) {
        if (nfc.deinit() == wlstatus::kEngineFailure) {
            KX_LOG(40, L"Fail deinit NFC object");
            status.Set(kEntryNFC, kDeinitFailed);
            result = kNFCDeinitFailed;
            nfcFailed = true;
        } else {
            KX_LOG(40, L"Success deinit NFC ");
            status.Set(kEntryNFC, kDeinitialised);
        }
    } else {
        KX_LOG(40, L"try to deinit NFC without proper init");
        status.Set(kEntryNFC, kDeinitialised);
    }

    KX_LOG(40, L"start deinit GCL ");
    GCLClass& gcl = CWListModules::GetOrCreate()->m_GCL;
    if (!gcl.IsInitialised()) {
        KX_LOG(40, L"try to deinit GCL without proper init");
        status.Set(kEntryGCL, kDeinitialised);
    } else if (gcl.deinitialize() == wlstatus::kEngineFailure) {
        KX_LOG(40, L"Fail deinit GCL object");
        status.Set(kEntryGCL, kDeinitFailed);
        result = nfcFailed ? kTwoModulesFailed : kGCLDeinitFailed;
    } else {
        KX_LOG(40, L"Success deinit GCL ");
        status.Set(kEntryGCL, kDeinitialised);
    }

    KX_LOG(40, L"start deinit RCL ");
    RCLClass& rcl = CWListModules::GetOrCreate()->m_RCL;
    if (rcl.IsInitialised()) {
        if (rcl.deinitialize() == wlstatus::kEngineFailure) {
            KX_LOG(40, L"Fail deinit RCL object");
        } else {
            KX_LOG(40, L"Success deinit RCL ");
        }
    } else {
        KX_LOG(40, L"try to deinit RCL without proper init");
    }

    KX_LOG(40, L"start deinit WFP ");
    CWLPlugInWFP& wfp = CWListModules::GetOrCreate()->m_WFP;
    if (wfp.IsInitialised()) {
        CriticalSectionGuard guard(wfp.baseLock);
        wfp.initialised = 0;
        KX_LOG(40, L"Success deinit WFP ");
    } else {
        KX_LOG(40, L"try to deinit WFP without proper init");
    }

    KX_LOG(40, L"start deinit AFI ");
    AFIClass& afi = CWListModules::GetOrCreate()->m_AFI;
    if (afi.IsInitialised()) {
        if (afi.deinit() == wlstatus::kEngineFailure) {
            KX_LOG(40, L"Fail uninit AFI object");
        } else {
            KX_LOG(40, L"Success uninit AFI object");
        }
    } else {
        KX_LOG(40, L"Try to deinit AFI without proper init");
    }

    CWListModules::Delete();
    StopAllowListCounterSets();
    return result;
}

WLStatus KXWLIST_UpdatePattern(WLSubModuleStatus* statusArray, uint32_t force) {
    KX_LOG(40, L"start KXWLIST_UpdatePattern");
    StatusArray status(statusArray);
    status.Set(2, kPatternLoaded);
    status.Set(kEntryHash, kUpdateStarted);
    status.Set(kEntryNFC, kNotRun);
    status.Set(kEntryGCL, kNotRun);
    if (!CWListModules::GetOrCreate()->m_GCL.IsInitialised()) {
        KX_LOG(40, L"GCL init fail");
        status.Set(2, kStepFailed);
        return kGCLNotInitialised;
    }
    KX_LOG(40, L"GCL load pattern");
    const WLStatus loaded = KXWLIST_GCL_LoadPatternMgr(kLoadPatternForUpdate, force);
    if (loaded != wlstatus::kSuccess) {
        KX_LOG(40, L"Fail GCL load pattern");
        status.Set(kEntryGCL, kPatternLoadFailed);
        return loaded;
    }
    KX_LOG(40, L"Success GCL load pattern");
    status.Set(kEntryGCL, kPatternLoaded);
    status.Set(kEntryHash, kPatternLoadFailed);
    return wlstatus::kSuccess;
}

WLStatus KXWLIST_SetRootFolder(const wchar_t* rootFolder) {
    if (setRootPath(rootFolder) != 0) {
        KX_LOG(40, L"Success KXWLIST_SetRootFolder");
        return wlstatus::kSuccess;
    }
    KX_LOG(40, L"Fail KXWLIST_SetRootFolder");
    return wlstatus::kEngineFailure;
}

WLStatus KXWLIST_SetModuleEnable(uint32_t moduleId, uint32_t value) {
    KX_LOG(40, L"start KXWLIST_SetModuleEnable");
    std::atomic<uint32_t>* field = ModuleSwitch(*CWListModules::GetOrCreate(), moduleId);
    if (field == nullptr) {
        return wlstatus::kEngineFailure;
    }
    field->store(value);
    static const wchar_t* const kLines[] = {L"set KXRTE %d", L"set GCL %d", L"set WFP %d",
                                            L"set RCL %d",   L"set USL %d", L"set DSV %d",
                                            L"set AFI %d"};
    KX_LOG(40, kLines[moduleId - 2], value);
    return wlstatus::kSuccess;
}

WLStatus KXWLIST_GetModuleEnable(uint32_t moduleId, uint32_t* value) {
    KX_LOG(40, L"start KXWLIST_GetModuleEnable");
    std::atomic<uint32_t>* field = ModuleSwitch(*CWListModules::GetOrCreate(), moduleId);
    if (field == nullptr || value == nullptr) {
        return wlstatus::kEngineFailure;
    }
    const uint32_t stored = field->load();
    *value = (moduleId == 7) ? (stored == 1 ? 1 : 0) : stored;
    if (moduleId == 6) {
        KX_LOG(40, L"get USL %d", stored);
    }
    return wlstatus::kSuccess;
}

WLStatus KXWLIST_GetModuleInitFinished(uint32_t moduleId, uint32_t* value) {
    KX_LOG(40, L"start KXWLIST_GetModuleInitFinished");
    if (moduleId != 6 || value == nullptr) {
        return wlstatus::kEngineFailure;
    }
    *value = CWListModules::GetOrCreate()->m_USL.IsReady() ? 1 : 0;
    return wlstatus::kSuccess;
}

WLStatus KXWLIST_SetNeedCheckCatalog(uint32_t value) {
    CWListModules::GetOrCreate()->bNeedCheckCatalog = value != 0 ? 1 : 0;
    return wlstatus::kSuccess;
}

// Engine lifecycle: starting and stopping the check modules, and the pattern update.
#include "engine/operations/kestrum.h"

#include <utility>

#include "common/Log.h"
#include "engine/operations/kestrumInternalFunc.h"
#include "engine/owner/CWListModules.h"

namespace {

using namespace wlsubmodule;
using wlstatus::kGCLDeinitFailed;
using wlstatus::kGCLNotInitialised;
using wlstatus::kGCLPatternLoadFailed;
using wlstatus::kNFCDeinitFailed;
using wlstatus::kNFCInitFailed;
using wlstatus::kTwoModulesFailed;

// A status array the caller may leave out.
class StatusArray {
public:
    // Keeps the caller's pointer without owning it; null is allowed and turns each Set into a
    // no-op, so the operations below report progress without testing it themselves.
    explicit StatusArray(WLSubModuleStatus* status) : m_status(status) {}
    // `entry` is not checked against the array's five elements: pass the wlsubmodule::kEntry
    // constants, 1 to 4.
    void Set(std::size_t entry, uint32_t value) {
        if (m_status != nullptr) {
            m_status->entry[entry] = value;
        }
    }

private:
    WLSubModuleStatus* m_status;
};

}  // namespace

// Starts the modules one after another on a single owner and goes on after a failure, so one
// broken module does not keep the rest from starting. Only NFC and GCL can change the returned
// status; trouble in USL, RCL, AFI or WFP shows in the log alone.
WLStatus KXWLIST_initEng(WLSubModuleStatus* statusArray, uint32_t needCheckCatalog) {
    KX_LOG(40, L"start KXWLIST_initEng");
    StatusArray status(statusArray);
    // Filled before the owner is acquired, so that a caller who gets kOutOfMemory still reads
    // defined values: 7 in entries 2 to 4 and 0 in entry 1.
    status.Set(kEntrySecond, kNotRun);
    status.Set(kEntryNFC, kNotRun);
    status.Set(kEntryGCL, kNotRun);
    status.Set(kEntryHash, kInitFailed);
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    WLStatus result = wlstatus::kSuccess;

    KX_LOG(40, L"start Init hash object");
    HashManager& hash = owner->m_hash;
    // The limit is set only on the change from 0 to 1. A repeated start without a stop between
    // keeps whatever limit is in force.
    if (hash.initialised.load() == 0) {
        hash.initialised = 1;
        hash.sizeLimit = HashManager::kSizeLimit;
    }
    KX_LOG(40, L"Success Init hash object");
    status.Set(kEntryHash, kInitialised);

    KX_LOG(40, L"start Init USL object");
    if (owner->m_USL.init() == wlstatus::kSuccess) {
        KX_LOG(40, L"Success init USL");
    } else {
        KX_LOG(40, L"Fail init USL");
    }

    KX_LOG(40, L"Start init NFC");
    // Remembered for the GCL step, which must tell a failure of its own from a failure of both
    // modules.
    bool nfcFailed = false;
    if (owner->m_NFC.init() == wlstatus::kSuccess) {
        KX_LOG(40, L"Success init NFC");
        status.Set(kEntryNFC, kInitialised);
    } else {
        KX_LOG(40, L"Fail init NFC");
        status.Set(kEntryNFC, kInitFailed);
        result = kNFCInitFailed;
        nfcFailed = true;
    }

    KX_LOG(40, L"Start init RCL");
    const WLStatus rcl = owner->m_RCL.init();
    if (rcl == wlstatus::kSuccess) {
        KX_LOG(40, L"Success init RCL");
    } else if (rcl == wlstatus::kEngineFailure) {
        KX_LOG(40, L"Fail init RCL");
    }

    KX_LOG(40, L"Start init AFI");
    const WLStatus afi = owner->m_AFI.init();
    if (afi == wlstatus::kSuccess) {
        KX_LOG(40, L"Success init AFI");
    } else if (afi == wlstatus::kEngineFailure) {
        KX_LOG(40, L"Fail init AFI");
    }

    // Stored before GCL starts, because initialize is handed the pattern loader and can already
    // report a failed load; the setting of this call has to be in the owner by then.
    owner->bNeedCheckCatalog = needCheckCatalog;

    KX_LOG(40, L"Start init GCL");
    // The provider is lent as a plain pointer and stays the owner's. Passing the loader as a
    // function lets GCL load patterns through the same routine that KXWLIST_UpdatePattern calls.
    const WLStatus gcl =
        owner->m_GCL.initialize(owner->m_signatureProvider.get(), &KXWLIST_GCL_LoadPatternMgr);
    if (gcl == wlstatus::kSuccess) {
        KX_LOG(40, L"Success init GCL");
        status.Set(kEntryGCL, kInitialised);
    } else if (gcl == kGCLPatternLoadFailed) {
        status.Set(kEntryGCL, kPatternLoadFailed);
        // Replaces the NFC status without losing it: with NFC already failed the result becomes
        // kTwoModulesFailed, otherwise kGCLPatternLoadFailed. Entry 4 holds 9 here, against 0 when
        // GCL itself did not start.
        result = nfcFailed ? kTwoModulesFailed : kGCLPatternLoadFailed;
    } else if (gcl == wlstatus::kEngineFailure) {
        KX_LOG(40, L"Fail init GCL");
        status.Set(kEntryGCL, kInitFailed);
        result = nfcFailed ? kTwoModulesFailed : kGCLNotInitialised;
    }

    KX_LOG(40, L"Start init WFP");
    const WLStatus wfp = owner->m_WFP.init();
    if (wfp == wlstatus::kSuccess) {
        KX_LOG(40, L"Success init WFP");
    } else if (wfp == wlstatus::kEngineFailure) {
        KX_LOG(40, L"Fail init WFP");
    }

    // Reached after module failures too; only a missing owner returns before the counter sets are
    // started.
    StartAllowListCounterSets();
    return result;
}

// Stops each module that is running, then deletes the owner even if a module failed to stop. The
// calling thread must hold no OwnerRef of its own: Delete waits until no holds are left and would
// wait for that one forever. Without a published owner, Acquire creates one, which is deleted
// again at the end.
WLStatus KXWLIST_DeInitEng(WLSubModuleStatus* statusArray) {
    KX_LOG(40, L"start KXWLIST_DeInitEng");
    StatusArray status(statusArray);
    status.Set(kEntrySecond, kNotRun);
    status.Set(kEntryNFC, kNotRun);
    status.Set(kEntryGCL, kNotRun);
    status.Set(kEntryHash, kDeinitFailed);
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    WLStatus result = wlstatus::kSuccess;

    KX_LOG(40, L"start deinit hash object");
    HashManager& hash = owner->m_hash;
    if (hash.initialised.load() != 0) {
        hash.initialised = 0;
        KX_LOG(40, L"Success deinit hash object");
    } else {
        KX_LOG(40, L"try to deinit hash object without proper deinit");
    }
    status.Set(kEntryHash, kDeinitialised);

    KX_LOG(40, L"start deinit USL ");
    USLClass& usl = owner->m_USL;
    // A module that never started is only logged, so stopping after a partial start, or twice, is
    // not an error.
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
    KXRTEClass& nfc = owner->m_NFC;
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
        // Nothing to stop counts as stopped: entry 3 becomes 4 and the result stays as it was.
        status.Set(kEntryNFC, kDeinitialised);
    }

    KX_LOG(40, L"start deinit GCL ");
    GCLClass& gcl = owner->m_GCL;
    if (!gcl.IsInitialised()) {
        KX_LOG(40, L"try to deinit GCL without proper init");
        status.Set(kEntryGCL, kDeinitialised);
    } else if (gcl.deinitialize() == wlstatus::kEngineFailure) {
        KX_LOG(40, L"Fail deinit GCL object");
        status.Set(kEntryGCL, kDeinitFailed);
        // The NFC failure is folded in as during the start: both failing gives kTwoModulesFailed,
        // GCL alone kGCLDeinitFailed.
        result = nfcFailed ? kTwoModulesFailed : kGCLDeinitFailed;
    } else {
        KX_LOG(40, L"Success deinit GCL ");
        status.Set(kEntryGCL, kDeinitialised);
    }

    KX_LOG(40, L"start deinit RCL ");
    RCLClass& rcl = owner->m_RCL;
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
    CWLPlugInWFP& wfp = owner->m_WFP;
    if (wfp.IsInitialised()) {
        // The guard ends with this block. It has to, because the lock is part of the owner that is
        // deleted further down.
        CriticalSectionGuard guard(wfp.baseLock);
        wfp.initialised = 0;
        KX_LOG(40, L"Success deinit WFP ");
    } else {
        KX_LOG(40, L"try to deinit WFP without proper init");
    }

    KX_LOG(40, L"start deinit AFI ");
    AFIClass& afi = owner->m_AFI;
    if (afi.IsInitialised()) {
        if (afi.deinit() == wlstatus::kEngineFailure) {
            KX_LOG(40, L"Fail uninit AFI object");
        } else {
            KX_LOG(40, L"Success uninit AFI object");
        }
    } else {
        KX_LOG(40, L"Try to deinit AFI without proper init");
    }

    // Nothing of the owner is used after this: Delete takes the hold.
    CWListModules::Delete(std::move(owner));
    // Comes after Delete, which, when this call unpublished the owner, has waited for the calls
    // still holding it; the counter sets stay up until those are through.
    StopAllowListCounterSets();
    return result;
}

// Reloads the patterns of a running engine. Entry 1 goes from 10 to 9 only on success, so a 10
// left behind marks an update that did not finish; entry 4 tells whether the load worked (8) or
// failed (9).
WLStatus KXWLIST_UpdatePattern(WLSubModuleStatus* statusArray, uint32_t force) {
    KX_LOG(40, L"start KXWLIST_UpdatePattern");
    StatusArray status(statusArray);
    status.Set(kEntrySecond, kPatternLoaded);
    status.Set(kEntryHash, kUpdateStarted);
    status.Set(kEntryNFC, kNotRun);
    status.Set(kEntryGCL, kNotRun);
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    // Acquire may just have created the owner, in which case GCL has not been started. This test
    // turns that into kGCLNotInitialised, with 0 in entry 2.
    if (!owner->m_GCL.IsInitialised()) {
        KX_LOG(40, L"GCL init fail");
        status.Set(kEntrySecond, kInitFailed);
        return kGCLNotInitialised;
    }
    KX_LOG(40, L"GCL load pattern");
    // The hold in `owner` spans the load, so a stop on another thread cannot destroy GCL
    // meanwhile. A failure is returned to the caller as the loader gave it.
    const WLStatus loaded = KXWLIST_GCL_LoadPatternMgr(kLoadPatternForUpdate, force);
    if (loaded != wlstatus::kSuccess) {
        KX_LOG(40, L"Fail GCL load pattern");
        status.Set(kEntryGCL, kPatternLoadFailed);
        return loaded;
    }
    KX_LOG(40, L"Success GCL load pattern");
    status.Set(kEntryGCL, kPatternLoaded);
    // The same 9 means a failed load in entry 4, so read the number together with its entry.
    status.Set(kEntryHash, kUpdateDone);
    return wlstatus::kSuccess;
}

// The signature-policy iterator of the command interface (engine table slots 5 and 6): a walk
// over the good-company module's merged company policies, one cursor for all callers.
#include "common/Log.h"
#include "engine/operations/kestrum.h"
#include "engine/owner/CWListModules.h"

WLStatus KXWLIST_DSVListIteratorInit() {
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    if (!owner->m_GCL.IsInitialised()) {
        KX_LOG(40, L"GCL init fail");
        return wlstatus::kGCLNotInitialised;
    }
    owner->m_GCL.DSVIteratorInit();
    return wlstatus::kSuccess;
}

WLStatus KXWLIST_DSVListIteratorFindNext(DSVListIteratorEntry* entry) {
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    if (!owner->m_GCL.IsInitialised()) {
        KX_LOG(40, L"GCL init fail");
        return wlstatus::kGCLNotInitialised;
    }
    if (entry == nullptr) {
        KX_LOG(20, L"no entry given");
        return wlstatus::kInvalidParameter;
    }
    return owner->m_GCL.DSVIteratorFindNext(entry);
}

// The signature-policy iterator of the command interface (engine table slots 5 and 6): a walk
// over the good-company module's merged company policies, one cursor for all callers.
#include "common/Log.h"
#include "engine/operations/kestrum.h"
#include "engine/operations/RunningGCL.h"

WLStatus KXWLIST_DSVListIteratorInit() {
    return OnRunningGCL(L"KXWLIST_DSVListIteratorInit", [](CWListModules& owner) {
        owner.m_GCL.DSVIteratorInit();
        return wlstatus::kSuccess;
    });
}

WLStatus KXWLIST_DSVListIteratorFindNext(DSVListIteratorEntry* entry) {
    return OnRunningGCL(L"KXWLIST_DSVListIteratorFindNext", [entry](CWListModules& owner) {
        if (entry == nullptr) {
            KX_LOG_AS(L"KXWLIST_DSVListIteratorFindNext", 20, L"no entry given");
            return wlstatus::kInvalidParameter;
        }
        return owner.m_GCL.DSVIteratorFindNext(entry);
    });
}

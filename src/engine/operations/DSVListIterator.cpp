// The signature-policy iterator of the command interface (engine table slots 5 and 6): a walk
// over the good-company module's merged company policies, one cursor for all callers.
#include "common/Log.h"
#include "engine/operations/kestrum.h"
#include "engine/owner/CWListModules.h"

namespace {

// `step` on the good-company module while it runs; 0xE02100C0 otherwise.
template <typename Step>
WLStatus OnRunningGCL(const wchar_t* function, Step&& step) {
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    if (!owner->m_GCL.IsInitialised()) {
        KX_LOG_AS(function, 40, L"GCL init fail");
        return wlstatus::kGCLNotInitialised;
    }
    return step(owner->m_GCL);
}

}  // namespace

WLStatus KXWLIST_DSVListIteratorInit() {
    return OnRunningGCL(L"KXWLIST_DSVListIteratorInit", [](GCLClass& gcl) {
        gcl.DSVIteratorInit();
        return wlstatus::kSuccess;
    });
}

WLStatus KXWLIST_DSVListIteratorFindNext(DSVListIteratorEntry* entry) {
    return OnRunningGCL(L"KXWLIST_DSVListIteratorFindNext", [entry](GCLClass& gcl) {
        if (entry == nullptr) {
            KX_LOG_AS(L"KXWLIST_DSVListIteratorFindNext", 20, L"no entry given");
            return wlstatus::kInvalidParameter;
        }
        return gcl.DSVIteratorFindNext(entry);
    });
}

// The engine operations of the essential-file module.
#include "common/Log.h"
#include "engine/modules/efl/EFLIteratorEntry.h"
#include "engine/operations/kestrum.h"
#include "engine/owner/CWListModules.h"

// The tests run in a fixed order, owner, switch, then arguments, so a null path on a disabled
// module answers kEngineFailure. A path that is not listed is still kSuccess: the finding is told
// only through `answer`, which stays unwritten on each failure.
WLStatus KXWLIST_CheckEFL(const wchar_t* path, uint32_t* answer) {
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    EFLClass& efl = owner->m_EFL;
    // The module has no switch: this cannot happen while none is added.
    if (efl.enabled.load() == 0) {
        KX_LOG(40, L"EFL is disable");
        return wlstatus::kEngineFailure;
    }
    if (path == nullptr || answer == nullptr) {
        KX_LOG(20, L"no path or no answer");
        return wlstatus::kInvalidParameter;
    }
    *answer = efl.checkOnEFL(path);
    if (*answer == EFLClass::kEssentialFile) {
        KX_LOG(40, L"Path[%ws] exist in EFL", path);
    } else if (*answer == EFLClass::kSystemNotListed) {
        KX_LOG(40, L"EFL not support current platform");
    } else {
        KX_LOG(40, L"Path[%ws] doesn't exist in EFL", path);
    }
    return wlstatus::kSuccess;
}

WLStatus KXWLIST_EFL_IteratorInit() {
    KX_LOG(40, L"start KXWLIST_EFL_InitIterator");
    // The reference is held until return, which keeps the owner alive while the module works.
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    const WLStatus status = owner->m_EFL.IteratorInit();
    if (status != wlstatus::kSuccess) {
        KX_LOG(40, L"EFL init fail");
    }
    return status;
}

// The module's status goes back unchanged, but only kEFLTableFailed is logged; other statuses
// reach the caller without a line here. The entry is tested before the module is asked, so a null
// one does not touch the walk.
WLStatus KXWLIST_EFL_IteratorFindNext(EFLIteratorEntry* entry) {
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    if (entry == nullptr) {
        KX_LOG(20, L"no iterator entry");
        return wlstatus::kInvalidParameter;
    }
    const WLStatus status = owner->m_EFL.IteratorFindNext(entry);
    if (status == wlstatus::kEFLTableFailed) {
        KX_LOG(40, L"EFL init fail");
    }
    return status;
}

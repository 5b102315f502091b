// The engine operations of the installed-software module.
#include "common/Log.h"
#include "engine/operations/kestrum.h"
#include "engine/owner/CWListModules.h"

// The hold in `owner` lasts until the return, so a concurrent KXWLIST_DeInitEng waits for this
// update before the owner and its USL module are destroyed.
WLStatus KXWLIST_USL_UpdateNormalFolders(const wchar_t* keyPath, const wchar_t* valueName) {
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    return owner->m_USL.UpdateUSLNormalFolders(keyPath, valueName);
}

WLStatus KXWLIST_USL_ReInit() {
    KX_LOG(40, L"start KXWLIST_USL_ReInit");
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    return owner->m_USL.re_init();
}

WLStatus KXWLIST_USL_DumpToFiles() {
    KX_LOG(40, L"start KXWLIST_USL_DumpToFiles");
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    // No outcome is taken from the dump: kSuccess says only that an owner was there to run it.
    owner->m_USL.DumpToFiles();
    return wlstatus::kSuccess;
}

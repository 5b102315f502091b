// The good-company module's operations run on the module while it is initialised: the owner
// is held for the call, and a module that is not running answers 0xE02100C0.
#pragma once

#include "common/Log.h"
#include "common/WLStatus.h"
#include "engine/owner/CWListModules.h"

// `work(CWListModules&)` while GCL is initialised; 0xE02100C0 (logged under `function`) when
// it is not, 0xE000000D when the owner cannot be had.
template <typename Work>
WLStatus OnRunningGCL(const wchar_t* function, Work&& work) {
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    if (!owner->m_GCL.IsInitialised()) {
        KX_LOG_AS(function, 40, L"GCL init fail");
        return wlstatus::kGCLNotInitialised;
    }
    return work(*owner);
}

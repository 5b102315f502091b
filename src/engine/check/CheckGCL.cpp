// The GCL step of the ordered check. This build carries no good-company list yet: the step
// answers as the module is not started.
#include "common/Log.h"
#include "engine/check/ModuleCheckSteps.h"
#include "engine/owner/CWListModules.h"
#include "engine/results/WLResultInfo.h"

WLStatus KXWLIST_CheckGCL(const wchar_t*, const uint8_t*, uint32_t, uint32_t,
                          WLResultStructEx* result, uint32_t) {
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    if (!owner->m_GCL.IsInitialised()) {
        KX_LOG(40, L"GCL init fail");
        if (result != nullptr) {
            SetResultInfo(result, L"Fail: GCL init fail");
        }
        return wlstatus::kGCLNotInitialised;
    }
    KX_LOG(20, L"the good-company list is not available in this build");
    return wlstatus::kEngineFailure;
}

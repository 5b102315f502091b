// The AFI step of the ordered check. This build carries no policy groups yet: the step answers
// as the module is not started.
#include "common/Log.h"
#include "engine/check/ModuleCheckSteps.h"
#include "engine/owner/CWListModules.h"

WLStatus KXWLIST_CheckAFI(const wchar_t* path, const uint8_t* sha1, uint32_t,
                          WLResultStructEx* result, uint32_t) {
    if (path == nullptr || sha1 == nullptr || result == nullptr) {
        KX_LOG(20, L"pwszImagePath(%x), pSHA1value(%x), pResultStructEx(%x)", path, sha1, result);
        return wlstatus::kBadEngineArgument;
    }
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    if (!owner->m_AFI.IsInitialised()) {
        KX_LOG(40, L"AFI init fail");
        return wlstatus::kModuleNotInitialised;
    }
    KX_LOG(20, L"the policy groups are not available in this build");
    return wlstatus::kEngineFailure;
}

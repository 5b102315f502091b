#include "engine/patternmgr/GCLPatternManager.h"

#include <utility>

#include "common/Log.h"
#include "engine/owner/CWListModules.h"
#include "engine/results/WLResultStructEx.h"

WLStatus KXWLIST_GCL_LoadPatternMgr(uint32_t enumLoadPtnTiming, uint32_t dwIsForceUpdatePattern) {
    (void)enumLoadPtnTiming;
    (void)dwIsForceUpdatePattern;
    WLStatus stMgrRet = wlstatus::kSuccess;
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    if (!owner->m_GCL.IsInitialised()) {
        KX_LOG(40, L"GCL_INIT_FAIL");
        return wlstatus::kGCLNotInitialised;
    }
    if (!owner->m_RCL.IsInitialised()) {
        KX_LOG(40, L"RCL_INIT_FAIL");
    }
    if (!owner->m_AFI.IsInitialised()) {
        KX_LOG(40, L"AFI_INIT_FAIL");
        return wlstatus::kGCLNotInitialised;
    }
    KX_LOG(40, L"Init GCL succeed");

    // The run's good-company list, built aside from the built-in companies; the pattern files
    // that the run loads add their companies here before it replaces the module's list whole.
    GoodCompanyMap companies = GCLClass::DefaultCompanies();
    owner->m_GCL.ReplaceCompanies(std::move(companies));
    owner->m_fileStatCache.ClearAllWlResult(wlcheck::kListAnswers);

    KX_LOG(40, L"Exit KXWLIST_GCL_LoadPatternMgr, return stMgrRet = 0x%x", stMgrRet);
    return stMgrRet;
}

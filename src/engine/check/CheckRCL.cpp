/*
 * Looks a file's path up in the RCL module and answers 1 on a match; KXWLIST_CheckRCL keeps the
 * owner alive and returns the status alone, while RunRCLStep also tells whether the module was
 * really asked.
 */
#include "common/Log.h"
#include "engine/check/ModuleCheckSteps.h"
#include "engine/check/ModuleStepRuns.h"
#include "engine/owner/CWListModules.h"
#include "engine/results/WLResultAnswer.h"

namespace {

constexpr const wchar_t* kName = L"KXWLIST_CheckRCL";

}  // namespace

ModuleStepRun RunRCLStep(CWListModules& owner, const wchar_t* imagePath, WLResultStructEx* result,
                         uint32_t checkCode, uint32_t performedBits) {
    RCLClass& rcl = owner.m_RCL;
    if (!rcl.IsInitialised()) {
        KX_LOG_AS(kName, 40, L"RCL init fail");
        return {wlstatus::kModuleNotInitialised, false};
    }
    if (rcl.enabled.load() == 0) {
        KX_LOG_AS(kName, 40, L"RCL is disable");
        // Success with false means not asked; a miss further down gives success with true.
        return {wlstatus::kSuccess, false};
    }
    if (rcl.checkResourceName(imagePath) != 0) {
        KX_LOG_AS(kName, 40, L"RCL Matched");
        // Without a record a match shows only in the log, since the returned pair is the same as
        // for a miss.
        if (result != nullptr) {
            result->resultCode = 1;
            SetAnswerFields(result, wlcheck::kRCL, checkCode, performedBits);
        }
        return {wlstatus::kSuccess, true};
    }
    KX_LOG_AS(kName, 40, L"RCL Unmatched");
    return {wlstatus::kSuccess, true};
}

WLStatus KXWLIST_CheckRCL(const wchar_t* imagePath, WLResultStructEx* result, uint32_t checkCode,
                          uint32_t performedBits) {
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    return RunRCLStep(*owner, imagePath, result, checkCode, performedBits).status;
}

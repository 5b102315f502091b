/*
 * Asks the WFP module whether a file is protected and answers 1 if it is; KXWLIST_CheckWFP keeps
 * the owner alive and returns the status alone, while RunWFPStep also tells whether the module was
 * really asked.
 */
#include "common/Log.h"
#include "engine/check/ModuleCheckSteps.h"
#include "engine/check/ModuleStepRuns.h"
#include "engine/owner/CWListModules.h"
#include "engine/results/WLResultAnswer.h"

namespace {

constexpr const wchar_t* kName = L"KXWLIST_CheckWFP";

}  // namespace

ModuleStepRun RunWFPStep(CWListModules& owner, const wchar_t* imagePath, WLResultStructEx* result,
                         uint32_t checkCode, uint32_t performedBits) {
    CWLPlugInWFP& wfp = owner.m_WFP;
    if (!wfp.IsInitialised()) {
        KX_LOG_AS(kName, 40, L"WFP init fail ");
        // The error status tells this case from the disabled module below, which gives success;
        // both are marked as not asked.
        return {wlstatus::kModuleNotInitialised, false};
    }
    if (wfp.enabled.load() == 0) {
        KX_LOG_AS(kName, 40, L"WFP is disable");
        return {wlstatus::kSuccess, false};
    }
    KX_LOG_AS(kName, 40, L"check WFP");
    // Asked directly: the list of recent answers serves the legacy check only.
    if (wfp.IsFileProtected(imagePath)) {
        KX_LOG_AS(kName, 40, L"[%s] Directly query WFP, it match WFP, file is protected.",
                  imagePath);
        if (result != nullptr) {
            result->resultCode = 1;
            SetAnswerFields(result, wlcheck::kWFP, checkCode, performedBits);
        }
        return {wlstatus::kSuccess, true};
    }
    KX_LOG_AS(kName, 40, L"[%s] is not in WFP", imagePath);
    // A miss is a full answer too, so it carries true; the record is left as it was.
    return {wlstatus::kSuccess, true};
}

WLStatus KXWLIST_CheckWFP(const wchar_t* imagePath, WLResultStructEx* result, uint32_t checkCode,
                          uint32_t performedBits) {
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    return RunWFPStep(*owner, imagePath, result, checkCode, performedBits).status;
}

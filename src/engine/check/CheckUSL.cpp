/*
 * Looks a file's path up in the USL module and answers 1 on a match; KXWLIST_CheckUSL keeps the
 * owner alive and returns the status alone, while RunUSLStep also tells whether the outcome counts
 * as an answer.
 */
#include "common/Log.h"
#include "engine/check/ModuleCheckSteps.h"
#include "engine/check/ModuleStepRuns.h"
#include "engine/owner/CWListModules.h"
#include "engine/results/WLResultAnswer.h"

namespace {

constexpr const wchar_t* kName = L"KXWLIST_CheckUSL";

}  // namespace

ModuleStepRun RunUSLStep(CWListModules& owner, const wchar_t* imagePath, WLResultStructEx* result,
                         uint32_t checkCode, uint32_t performedBits) {
    USLClass& usl = owner.m_USL;
    if (!usl.IsInitialised()) {
        KX_LOG_AS(kName, 40, L"USL init fail ");
        return {wlstatus::kUSLNotInitialised, false};
    }
    if (usl.enabled.load() == 0) {
        KX_LOG_AS(kName, 40, L"USL is disable");
        return {wlstatus::kSuccess, false};
    }
    // Read first: a miss counts as an answer only when both folder lists were complete for
    // the whole look-up.
    const bool ready = usl.IsReady();
    KX_LOG_AS(kName, 40, L"check USL");
    if (usl.checkOnUSL(imagePath) != 0) {
        KX_LOG_AS(kName, 40, L"USL Matched, accept");
        if (result != nullptr) {
            result->resultCode = 1;
            SetAnswerFields(result, wlcheck::kUSL, checkCode, performedBits);
        }
        // A match counts whatever `ready` says, since one hit is enough even on incomplete lists.
        return {wlstatus::kSuccess, true};
    }
    KX_LOG_AS(kName, 40, L"USL unmatched");
    // With `ready` false this is the same pair as for a disabled module, so a miss on incomplete
    // lists does not pass for an answer.
    return {wlstatus::kSuccess, ready};
}

WLStatus KXWLIST_CheckUSL(const wchar_t* imagePath, WLResultStructEx* result, uint32_t checkCode,
                          uint32_t performedBits) {
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    return RunUSLStep(*owner, imagePath, result, checkCode, performedBits).status;
}

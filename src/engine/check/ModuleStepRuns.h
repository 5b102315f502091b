// The module steps of the ordered check on the walk's own hold of the owner, with what the
// walk needs beyond their status: whether the module computed an answer. A module that was
// switched off, not started, or (USL) not ready yet computed none, and the walk stores nothing
// for it. KXWLIST_CheckWFP and its kin (ModuleCheckSteps.h) are these steps on a hold of
// their own.
#pragma once

#include <cstdint>

#include "common/WLStatus.h"

class CWListModules;
struct WLCheckFileExParams;
struct WLResultStructEx;

struct ModuleStepRun {
    WLStatus status;
    bool answered;    // the module looked at the file and gave its answer (a match or none)
};

ModuleStepRun RunWFPStep(CWListModules& owner, const wchar_t* imagePath, WLResultStructEx* result,
                         uint32_t checkCode, uint32_t performedBits);
ModuleStepRun RunRCLStep(CWListModules& owner, const wchar_t* imagePath, WLResultStructEx* result,
                         uint32_t checkCode, uint32_t performedBits);
ModuleStepRun RunUSLStep(CWListModules& owner, const wchar_t* imagePath, WLResultStructEx* result,
                         uint32_t checkCode, uint32_t performedBits);
ModuleStepRun RunKXRTEStep(CWListModules& owner, WLCheckFileExParams* params,
                           uint32_t performedBits);

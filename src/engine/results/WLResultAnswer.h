// The answer fields of a check result, written together: the deciding module's bit, the
// requested bits that select no module, and the requested module bits whose turn has not
// started. Every writer of these three fields goes through SetAnswerFields, so that they always
// describe one moment of one check.
#pragma once

#include <cstdint>

#include "engine/results/WLResultStructEx.h"

namespace wlanswer {
// Bits of a check code that select no module: TAP and everything above AFI.
constexpr uint32_t kUnsupportedMask = 0xFFFFFF01;
// Bits of a check code that select a module.
constexpr uint32_t kModuleMask = 0xFE;
}  // namespace wlanswer

// matchedCheckCode = `matched` (0 when none answered); unsupportedCheckCode = checkCode AND
// 0xFFFFFF01; notPerformedCheckCode = checkCode AND 0xFE AND NOT performedMask. `checkCode` is
// the walk's check code (bit 0 already clear) and `performedMask` the bits whose turn started.
inline void SetAnswerFields(WLResultStructEx* result, uint32_t matched, uint32_t checkCode,
                            uint32_t performedMask) {
    result->matchedCheckCode = matched;
    result->unsupportedCheckCode = checkCode & wlanswer::kUnsupportedMask;
    result->notPerformedCheckCode = checkCode & wlanswer::kModuleMask & ~performedMask;
}

// The answer fields of a check command that ran no check at all (the System process, a
// process image too large for its digest): no module answered and every bit reads as not
// performed.
inline void SetAnswerFieldsNoCheck(WLResultStructEx* result) {
    result->matchedCheckCode = 0;
    result->unsupportedCheckCode = 0;
    result->notPerformedCheckCode = 0xFFFFFFFF;
}

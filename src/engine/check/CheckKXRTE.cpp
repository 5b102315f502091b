/*
 * Has the host's registered rating function judge a file and turns the rating into an answer of
 * the ordered check. KXWLIST_CheckKXRTE holds the owner for the call and passes on only the
 * status. RunKXRTEStep does the work: it builds the request, has RateUnderTableLock make the call
 * and lets MapRating decide what the rating means. The second value it returns tells whether a
 * rating was obtained, which the status does not, since a disabled module and a missing rating
 * function also give success.
 */
#include "common/Log.h"
#include "common/PyrxHostRecords.h"
#include "common/RecursiveRWLock.h"
#include "engine/check/FileRatingCall.h"
#include "engine/check/ModuleCheckSteps.h"
#include "engine/check/ModuleStepRuns.h"
#include "engine/check/WLCheckFileExParams.h"
#include "engine/owner/CWListModules.h"
#include "engine/results/WLResultAnswer.h"

namespace {

// Logged in place of the running function's name, so the lines of RunKXRTEStep appear under the
// name of the check.
constexpr const wchar_t* kName = L"KXWLIST_CheckKXRTE";

// The rating request over the check's request: its path and digests, and its caller
// information (all zero when none came), each length cut to its low 32 bits.
KXRTERateFileParams RatingRequest(const WLCheckFileExParams& params) {
    // The digests are carried as pointers and not copied, so the check's request must stay alive
    // until the rating has returned.
    KXRTERateFileParams request{};
    request.imagePath = params.imagePath;
    request.md5 = params.md5;
    request.sha1 = params.sha1;
    if (const WLCallerInfo* caller = params.callerInfo) {
        request.callerName = caller->callerName;
        request.callerNameLength = static_cast<uint32_t>(caller->callerNameLength);
        request.callerVersion = caller->callerVersion;
        request.callerVersionLength = static_cast<uint32_t>(caller->callerVersionLength);
        request.callerPatternVersion = caller->callerPatternVersion;
        request.callerPatternVersionLength =
            static_cast<uint32_t>(caller->callerPatternVersionLength);
        request.callerExtraInfo = caller->callerExtraInfo;
        request.callerExtraInfoLength = caller->callerExtraInfoLength;
    }
    return request;
}

}  // namespace

// The request is taken by value, so whatever the host writes into the structure stays in this
// copy. `rating` is left alone when false is returned.
bool RateUnderTableLock(const wchar_t* function, const KXRTEClass& nfc,
                        KXRTERateFileParams request, uint32_t& rating, const wchar_t* beforeCall) {
    ReadLockGuard table(g_CallbackTableLock);
    // Fetched only once the lock is held; fetched earlier, the function could be unregistered
    // between the read and the call.
    const KXRTERateFileFn rateFile = nfc.RatingFunction();
    if (rateFile == nullptr) {
        return false;
    }
    if (beforeCall != nullptr) {
        KX_LOG_AS(function, 40, L"%s", beforeCall);
    }
    rating = rateFile(&request);
    KX_LOG_AS(function, 40, L"KXRTEObject.KXRTERateFile() ret=[0x%x]", rating);
    return true;
}

ModuleStepRun RunKXRTEStep(CWListModules& owner, WLCheckFileExParams* params,
                           uint32_t performedBits) {
    KXRTEClass& nfc = owner.m_NFC;
    if (!nfc.IsInitialised()) {
        KX_LOG_AS(kName, 40, L"NFC init fail");
        return {wlstatus::kNFCInitFailed, false};
    }
    if (nfc.enabled.load() == 0) {
        KX_LOG_AS(kName, 40, L"NFC is disable");
        return {wlstatus::kSuccess, false};
    }
    if (params == nullptr) {
        KX_LOG_AS(kName, 20, L"no request to rate");
        return {wlstatus::kBadEngineArgument, false};
    }
    KX_LOG_AS(kName, 40, L"check NFC");
    uint32_t rating = 0;
    // No registered function is not an error: the step ends with success, marked as not having
    // answered.
    if (!RateUnderTableLock(kName, nfc, RatingRequest(*params), rating)) {
        KX_LOG_AS(kName, 40, L"NFC init fail");
        KX_LOG_AS(kName, 40, L"NFC unmatched");
        return {wlstatus::kSuccess, false};
    }
    const KXRTERatingOutcome outcome = KXRTEClass::MapRating(rating);
    // The outcome's text is itself the format string and the rating its one argument, so a text
    // needing further arguments would break this line.
    KX_LOG_AS(kName, 40, outcome.text, rating);
    if (outcome.writesResult && params->result != nullptr) {
        params->result->resultCode = outcome.resultCode;
        SetAnswerFields(params->result, wlcheck::kNFC, params->checkCode, performedBits);
    }
    if (!outcome.isVerdict) {
        KX_LOG_AS(kName, 40, L"NFC unmatched");
    }
    // True even for a rating that is no verdict, because the host was asked and did reply.
    return {wlstatus::kSuccess, true};
}

WLStatus KXWLIST_CheckKXRTE(WLCheckFileExParams* params, uint32_t performedBits) {
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    return RunKXRTEStep(*owner, params, performedBits).status;
}

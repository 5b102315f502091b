// The DSV step of the ordered check: the file's verified signers against the signature
// policies.
#include <cstddef>

#include "common/Log.h"
#include "engine/check/ModuleCheckSteps.h"
#include "engine/check/SignerNamesCall.h"
#include "engine/modules/dsv/SignatureVerification.h"
#include "engine/owner/CWListModules.h"
#include "engine/results/WLResultAnswer.h"
#include "engine/results/WLResultInfo.h"

namespace {

// At most this many characters of a retried signer-name list stay in the info text.
constexpr std::size_t kRetriedNameChars = 255;

}  // namespace

WLStatus KXWLIST_CheckDSV(const wchar_t* imagePath, const uint8_t* sha1, uint32_t checkCode,
                          uint32_t flags, WLResultStructEx* result, uint32_t performedBits) {
    if (result == nullptr) {
        KX_LOG(20, L"no result record");
        return wlstatus::kBadEngineArgument;
    }
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    GCLClass& gcl = owner->m_GCL;
    if (!gcl.IsInitialised()) {
        KX_LOG(40, L"GCL init fail");
        SetInfoText(result, L"Fail: GCL init fail");
        return wlstatus::kGCLNotInitialised;
    }
    if (gcl.dsvEnabled.load() != 1) {
        KX_LOG(40, L"DSV not enabled");
        SetInfoText(result, L"Fail: DSV not enabled");
        return wlstatus::kGCLNotInitialised;
    }
    if (!owner->m_dsv) {
        return wlstatus::kOutOfMemory;
    }
    KX_LOG(40, L"check DSV");
    const SignerNamesAnswer answer = CallWithSignerNames(
        L"KXWLIST_CheckDSV", imagePath, sha1, flags, result, kRetriedNameChars,
        [&owner](const DSVVerifyFileRequest* request, DSVVerifyFileResult* verified) {
            return VerifyFileSignature(*owner->m_dsv, owner->m_dsvPolicies, request, verified);
        });
    const WLStatus status = answer.status;

    if (status == wlstatus::kSuccess) {
        const uint32_t s = answer.dsvStatus;
        if ((s & dsvstatus::kSignedMask) != 0 && (s & dsvstatus::kBlockingMask) == 0) {
            KX_LOG(40, L"DSV valid ");
            result->resultCode = 1;
        } else if ((s & dsvstatus::kBlacklistMask) != 0) {
            result->resultCode = 0;
        } else {
            return wlstatus::kSuccess;
        }
        SetAnswerFields(result, wlcheck::kDSV, checkCode, performedBits);
        return wlstatus::kSuccess;
    }
    if (status == wlstatus::kFileCannotBeOpened) {
        KX_LOG(40, L"file not found, DSV");
        return status;
    }
    if (status == wlstatus::kFileTooLarge) {
        KX_LOG(40, L"file size too big, DSV");
        return status;
    }
    // Memory ran out (logged where it did): the module failed, and the walk goes on as for
    // any failing module.
    if (status == wlstatus::kOutOfMemory) {
        return status;
    }
    return wlstatus::kSuccess;
}

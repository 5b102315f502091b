// The GCL step of the ordered check: the file's signers against the good-company list, with
// the module's SHA-1 result cache in front.
#include <cstddef>
#include <new>

#include "common/Log.h"
#include "engine/check/ModuleCheckSteps.h"
#include "engine/check/SignerNamesCall.h"
#include "engine/modules/gcl/GCLSignerMatch.h"
#include "engine/owner/CWListModules.h"
#include "engine/results/WLResultAnswer.h"
#include "engine/results/WLResultInfo.h"

namespace {

// These two values serve both as the resultCode and as the cached verdict, so a cache hit can be
// written to the record unchanged.
constexpr uint32_t kVerdictGCL = 1;   // a signer is a good company
constexpr uint32_t kVerdictBCL = 0;   // a company policy blacklists the file
// Of a signer-name list asked for again, this many characters stay in the info text.
constexpr std::size_t kKeptNameChars = 256;

// An all-zero digest stands for no digest and is kept out of the cache.
bool IsAllZero(const uint8_t* digest) {
    for (std::size_t i = 0; i < GCLResultCache::kDigestBytes; ++i) {
        if (digest[i] != 0) {
            return false;
        }
    }
    return true;
}

// The record is optional here: without one the verdict is still worked out and cached, just not
// reported.
void WriteVerdict(WLResultStructEx* result, uint32_t verdict, uint32_t checkCode,
                  uint32_t performedBits) {
    if (result != nullptr) {
        result->resultCode = verdict;
        SetAnswerFields(result, wlcheck::kGCL, checkCode, performedBits);
    }
}

}  // namespace

WLStatus KXWLIST_CheckGCL(const wchar_t* imagePath, const uint8_t* sha1, uint32_t checkCode,
                          uint32_t flags, WLResultStructEx* result, uint32_t performedBits) {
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
    if (gcl.enabled.load() == 0) {
        KX_LOG(40, L"GCL is disable");
        SetInfoText(result, L"Fail: GCL is disable");
        return wlstatus::kSuccess;
    }
    KX_LOG(40, L"check GCL");

    GCLResultCache& cache = gcl.ResultCache();
    uint32_t cached = 0;
    // A look-up takes no heap and cannot fail.
    if (sha1 != nullptr && cache.Lookup(sha1, &cached)) {
        if (cached == kVerdictGCL) {
            KX_LOG(40, L"GCL Matched, in cache");
            SetInfoText(result, L"Info: GCL Matched, in cache");
        } else {
            KX_LOG(40, L"GCL Unmatched, in cache");
            SetInfoText(result, L"Info: BCL Matched, in cache");
        }
        WriteVerdict(result, cached, checkCode, performedBits);
        return wlstatus::kSuccess;
    }
    if (!owner->m_dsv) {
        return wlstatus::kOutOfMemory;
    }

    // Read before the signers are asked for: a verdict of a list that changes meanwhile is
    // not cached.
    const uint64_t generation = gcl.ListGeneration();
    const SignerNamesAnswer answer = CallWithSignerNames(
        L"KXWLIST_CheckGCL", imagePath, sha1, flags, result, kKeptNameChars,
        [&owner, &gcl](const DSVVerifyFileRequest* request, DSVVerifyFileResult* verified) {
            return CheckSignersAgainstGoodCompanies(*owner->m_dsv, owner->m_dsvPolicies, gcl,
                                                    request, verified);
        });
    if (answer.status != wlstatus::kSuccess) {
        KX_LOG(40, L"failed, err=0x%.8x", answer.status);
        return answer.status;
    }

    const uint32_t s = answer.dsvStatus;
    uint32_t verdict = 0;
    if ((s & dsvstatus::kSignedMask) != 0 && (s & 0x0F) == 0 && (s & 0x100) == 0 &&
        (s & dsvstatus::kSignerOnly) == 0 && (s & dsvstatus::kGoodCompany) != 0) {
        KX_LOG(40, L"file(%s) in GCL (not cached)", imagePath);
        verdict = kVerdictGCL;
    } else if ((s & dsvstatus::kBlacklistMask) != 0) {
        KX_LOG(40, L"file(%s) in blacklist (not cached)", imagePath);
        verdict = kVerdictBCL;
    } else {
        return wlstatus::kSuccess;
    }
    WriteVerdict(result, verdict, checkCode, performedBits);
    if (sha1 != nullptr && !IsAllZero(sha1)) {
        try {
            cache.Insert(sha1, verdict, generation);
        } catch (const std::bad_alloc&) {
            KX_LOG(20, L"no memory for a cache entry");  // the verdict stands, not cached
        }
    }
    return wlstatus::kSuccess;
}

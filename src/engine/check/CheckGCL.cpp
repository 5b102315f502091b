// The GCL step of the ordered check: the file's signers against the good-company list, with
// the module's SHA-1 result cache in front.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/Log.h"
#include "engine/check/ModuleCheckSteps.h"
#include "engine/modules/gcl/GCLSignerMatch.h"
#include "engine/owner/CWListModules.h"
#include "engine/results/WLResultAnswer.h"
#include "engine/results/WLResultInfo.h"

namespace {

constexpr uint32_t kVerdictGCL = 1;   // a signer is a good company
constexpr uint32_t kVerdictBCL = 0;   // a company policy blacklists the file

bool IsAllZero(const uint8_t* digest) {
    for (std::size_t i = 0; i < GCLResultCache::kDigestBytes; ++i) {
        if (digest[i] != 0) {
            return false;
        }
    }
    return true;
}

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
    if (sha1 != nullptr && cache.Contains(sha1) && cache.Lookup(sha1, &cached)) {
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
    DSVVerifyFileRequest request{};
    request.path = imagePath;
    request.sha1 = sha1;
    request.action = &kGenericVerifyV2Action;
    request.noSerial = 1;
    request.bNoSizeLimitWhenQueryFileStatCache = flags & 1;
    request.bCreateFileWOplock = (flags >> 1) & 1;
    KX_LOG(40, L"Option Flags : bNoSizeLimitWhenQueryFileStatCache(%d), bCreateFileWOplock(%d)",
           request.bNoSizeLimitWhenQueryFileStatCache, request.bCreateFileWOplock);
    // The signer names go into the info text (through a buffer of its size).
    wchar_t names[kInfoTextChars] = {};
    DSVVerifyFileResult verified{};
    verified.companyBuf = names;
    verified.companyBufSize = sizeof(names);
    WLStatus status = CheckSignersAgainstGoodCompanies(*owner->m_dsv, owner->m_dsvPolicies, gcl,
                                                       &request, &verified);
    SetInfoBytes(result, names, sizeof(names));
    KX_LOG(40, L"return=%.8x status=%.8x", status, verified.status);

    if (status == wlstatus::kNamesDoNotFit) {
        const std::size_t wantedChars = verified.companyBufSize / sizeof(wchar_t);
        std::unique_ptr<wchar_t[]> larger(new (std::nothrow) wchar_t[wantedChars]);
        if (larger) {
            DSVVerifyFileResult again{};
            again.companyBuf = larger.get();
            again.companyBufSize = static_cast<uint32_t>(wantedChars * sizeof(wchar_t));
            status = CheckSignersAgainstGoodCompanies(*owner->m_dsv, owner->m_dsvPolicies, gcl,
                                                      &request, &again);
            KX_LOG(40, L"return=%.8x status=%.8x", status, again.status);
            SetInfoChars(result, larger.get(), std::min<std::size_t>(wantedChars, 256));
            verified = again;
        }
    }
    if (status != wlstatus::kSuccess) {
        KX_LOG(40, L"failed, err=0x%.8x", status);
        return status;
    }

    const uint32_t s = verified.status;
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
        cache.Insert(sha1, verdict, generation);
    }
    return wlstatus::kSuccess;
}

// The verification call of the DSV and GCL steps and of the legacy check: their request (the
// path, SHA-1 and option flags), the signer names written into a buffer of the info text's
// size, and one more call into a buffer of the wanted size when the names do not fit there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "common/Log.h"
#include "common/WLStatus.h"
#include "engine/modules/dsv/DSVRecords.h"
#include "engine/results/WLResultInfo.h"
#include "engine/results/WLResultStructEx.h"

struct SignerNamesAnswer {
    WLStatus status;      // of the last call
    uint32_t dsvStatus;   // DSVStatus of the last call
};

// The request: generic verification, no serial number, `flags` bit 0 no size limit for the
// file-state query and bit 1 create without oplock.
inline DSVVerifyFileRequest SignerNamesRequest(const wchar_t* path, const uint8_t* sha1,
                                               uint32_t flags) {
    DSVVerifyFileRequest request{};
    request.path = path;
    request.sha1 = sha1;
    request.action = &kGenericVerifyV2Action;
    request.only_kxbl = 0;
    request.noSerial = 1;
    request.bNoSizeLimitWhenQueryFileStatCache = flags & 1;
    request.bCreateFileWOplock = (flags >> 1) & 1;
    return request;
}

// `verify` is called as verify(request, result) and answers a WLStatus; "return=%.8x
// status=%.8x" is written under `function` after each call. The names go into `names`; after
// a second call its first `keptChars` characters (at most 256) hold the larger buffer's first
// ones, the rest NUL. When the larger buffer cannot be had, the first call's answer and names
// stand.
template <typename Verify>
SignerNamesAnswer CallIntoSignerNames(const wchar_t* function, const DSVVerifyFileRequest& request,
                                      wchar_t (&names)[kInfoTextChars], std::size_t keptChars,
                                      Verify&& verify) {
    std::memset(names, 0, sizeof(names));
    DSVVerifyFileResult verified{};
    verified.companyBuf = names;
    verified.companyBufSize = sizeof(names);
    SignerNamesAnswer answer{verify(&request, &verified), 0};
    answer.dsvStatus = verified.status;
    KX_LOG_AS(function, 40, L"return=%.8x status=%.8x", answer.status, answer.dsvStatus);
    if (answer.status != wlstatus::kNamesDoNotFit) {
        return answer;
    }
    const std::size_t wantedChars = verified.companyBufSize / sizeof(wchar_t);
    std::unique_ptr<wchar_t[]> larger(new (std::nothrow) wchar_t[wantedChars]);
    if (!larger) {
        return answer;
    }
    DSVVerifyFileResult again{};
    again.companyBuf = larger.get();
    again.companyBufSize = static_cast<uint32_t>(wantedChars * sizeof(wchar_t));
    answer.status = verify(&request, &again);
    answer.dsvStatus = again.status;
    KX_LOG_AS(function, 40, L"return=%.8x status=%.8x", answer.status, answer.dsvStatus);
    const std::size_t kept = std::min({wantedChars, keptChars, kInfoTextChars - 1});
    std::memset(names, 0, sizeof(names));
    std::memcpy(names, larger.get(), kept * sizeof(wchar_t));
    return answer;
}

// The DSV and GCL steps: "Option Flags : ..." under `function`, then the call with the names
// in the result's info text (nothing written without a result record).
template <typename Verify>
SignerNamesAnswer CallWithSignerNames(const wchar_t* function, const wchar_t* path,
                                      const uint8_t* sha1, uint32_t flags,
                                      WLResultStructEx* result, std::size_t keptChars,
                                      Verify&& verify) {
    const DSVVerifyFileRequest request = SignerNamesRequest(path, sha1, flags);
    KX_LOG_AS(function, 40,
              L"Option Flags : bNoSizeLimitWhenQueryFileStatCache(%d), bCreateFileWOplock(%d)",
              request.bNoSizeLimitWhenQueryFileStatCache, request.bCreateFileWOplock);
    wchar_t names[kInfoTextChars];
    const SignerNamesAnswer answer =
        CallIntoSignerNames(function, request, names, keptChars, std::forward<Verify>(verify));
    SetInfoBytes(result, names, sizeof(names));
    return answer;
}

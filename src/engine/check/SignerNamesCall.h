// The verification call of the DSV and GCL steps: their request (the step's path, SHA-1 and
// option flags), the signer names written into the result's info text, and one more call into
// a buffer of the wanted size when the names do not fit there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "common/Log.h"
#include "common/WLStatus.h"
#include "engine/modules/dsv/DSVRecords.h"
#include "engine/results/WLResultInfo.h"
#include "engine/results/WLResultStructEx.h"

struct SignerNamesAnswer {
    WLStatus status;      // of the last call
    uint32_t dsvStatus;   // DSVStatus of the last call
};

// `verify` is called as verify(request, result) and answers a WLStatus. The log lines
// "Option Flags : ..." and "return=%.8x status=%.8x" are written under `function`. After a
// second call the first `keptChars` characters of its names stay in the info text (no more
// than it wrote, where it says how many), the rest of the field NUL; when the larger buffer
// cannot be had, the first call's status stands.
template <typename Verify>
SignerNamesAnswer CallWithSignerNames(const wchar_t* function, const wchar_t* path,
                                      const uint8_t* sha1, uint32_t flags,
                                      WLResultStructEx* result, std::size_t keptChars,
                                      Verify&& verify) {
    DSVVerifyFileRequest request{};
    request.path = path;
    request.sha1 = sha1;
    request.action = &kGenericVerifyV2Action;
    request.only_kxbl = 0;
    request.noSerial = 1;
    request.bNoSizeLimitWhenQueryFileStatCache = flags & 1;
    request.bCreateFileWOplock = (flags >> 1) & 1;
    KX_LOG_AS(function, 40,
              L"Option Flags : bNoSizeLimitWhenQueryFileStatCache(%d), bCreateFileWOplock(%d)",
              request.bNoSizeLimitWhenQueryFileStatCache, request.bCreateFileWOplock);

    // The names go into the info text, through a buffer of its size.
    wchar_t names[kInfoTextChars] = {};
    DSVVerifyFileResult verified{};
    verified.companyBuf = names;
    verified.companyBufSize = sizeof(names);
    SignerNamesAnswer answer{verify(&request, &verified), 0};
    SetInfoBytes(result, names, sizeof(names));
    answer.dsvStatus = verified.status;
    KX_LOG_AS(function, 40, L"return=%.8x status=%.8x", answer.status, answer.dsvStatus);
    if (answer.status != wlstatus::kNamesDoNotFit) {
        return answer;
    }
    const std::size_t wantedChars = verified.companyBufSize / sizeof(wchar_t);
    // Zeroed: what the second call leaves unwritten must not show old heap contents.
    std::unique_ptr<wchar_t[]> larger(new (std::nothrow) wchar_t[wantedChars]());
    if (!larger) {
        return answer;
    }
    DSVVerifyFileResult again{};
    again.companyBuf = larger.get();
    again.companyBufSize = static_cast<uint32_t>(wantedChars * sizeof(wchar_t));
    answer.status = verify(&request, &again);
    answer.dsvStatus = again.status;
    KX_LOG_AS(function, 40, L"return=%.8x status=%.8x", answer.status, answer.dsvStatus);
    // The size the call wrote back (it keeps the buffer's own where the call states none).
    const std::size_t writtenChars =
        std::min<std::size_t>(again.companyBufSize / sizeof(wchar_t), wantedChars);
    SetInfoChars(result, larger.get(), std::min(writtenChars, keptChars));
    return answer;
}

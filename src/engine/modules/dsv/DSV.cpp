#include "engine/modules/dsv/DSV.h"

#include <cwchar>

#include "common/Log.h"
#include "engine/modules/dsv/HardcodedPolicyValues.h"

uint32_t DSV::Validate(const DSVValidateRequest& request, DSVValidateResult& result) {
    if (!m_provider->GetIssuer(request.path, request.bCreateFileWOplock, &result.signers)) {
        KX_LOG(40, L"failed to verify digital sign, err=%d", result.signers.status);
        result.verdict = dsvverdict::kNoDecision;
        result.status = 0;
        return result.verdict;
    }
    result.status = dsvstatus::kVerifiedSignature;
    uint32_t flags = 0;
    result.verdict = request.policies->Check(request.path, m_fileStatCache,
                                             request.bNoSizeLimitWhenQueryFileStatCache,
                                             result.signers, &flags);
    if (result.verdict == dsvverdict::kFileTooLarge) {
        result.sizeStatus = dsvverdict::kFileTooLarge;
        return result.verdict;
    }
    const bool builtInDigestsUnseen = result.verdict == dsvverdict::kMatchedBuiltInDigestsUnseen;
    if (builtInDigestsUnseen) {
        result.verdict = dsvverdict::kPolicyMatched;
    }
    if (result.verdict != dsvverdict::kPolicyMatched) {
        return result.verdict;
    }
    // After the check the matched signer stands first.
    const wchar_t* subject =
        result.signers.signers.empty() ? L"" : result.signers.signers[0].subject.c_str();
    if (request.only_kxbl == 0 || std::wcscmp(subject, hardcodedpolicy::kMakerSubject) == 0) {
        result.status |= flags;
        return result.verdict;
    }
    if (builtInDigestsUnseen) {
        // Another company's match would be dropped, and the maker's own digests were never
        // compared: the file is not found clean.
        result.verdict = dsvverdict::kOutOfMemory;
        return result.verdict;
    }
    KX_LOG(60, L"filter other companies(%s) because only_kxbl=true", subject);
    result.verdict = dsvverdict::kNoDecision;
    return result.verdict;
}

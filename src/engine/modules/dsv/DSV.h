// The signature validator: a file's signers from the provider, checked against the policies.
#pragma once

#include <cstdint>

#include "engine/filestat/FileStatCache.h"
#include "engine/modules/dsv/DSVPolicies.h"
#include "engine/modules/dsv/DigitalSignatureProvider.h"

struct DSVValidateRequest {
    const wchar_t* path = nullptr;
    DSVPolicies* policies = nullptr;
    uint8_t only_kxbl = 0;                           // keep only the maker's verdicts
    uint8_t bNoSizeLimitWhenQueryFileStatCache = 0;  // for the file's SHA-1
    uint8_t bCreateFileWOplock = 0;                  // for the signer query
};

struct DSVValidateResult {
    uint32_t verdict = 0;     // dsvverdict::...
    uint32_t status = 0;      // DSVStatus
    uint32_t sizeStatus = 0;  // 3 when the verdict is 3
    // The caller seeds it with one empty record.
    SignerInfoList signers;
};

class DSV {
public:
    DSV(DigitalSignatureProvider* provider, FileStatCache* fileStatCache)
        : m_provider(provider), m_fileStatCache(fileStatCache) {}

    // No verified signature: verdict 0, status 0 (the signer list keeps the query's status and
    // texts). Otherwise status 0x20 and the policies' verdict; a match ORs its bit into the
    // status unless `only_kxbl` keeps only the maker's signer and another signer matched.
    uint32_t Validate(const DSVValidateRequest& request, DSVValidateResult& result);

private:
    DigitalSignatureProvider* m_provider;
    FileStatCache* m_fileStatCache;
};

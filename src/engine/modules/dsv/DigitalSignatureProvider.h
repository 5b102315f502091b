// Where the signature module gets a file's signers from.
#pragma once

#include <cstdint>

#include "engine/filestat/FileStatCache.h"

// Abstract provider of a file's signers. It has no virtual destructor: a provider is deleted
// only as the class it was made as (the module owner holds a RealDigitalSignatureProvider).
class DigitalSignatureProvider {
public:
    // Fills `out` (which holds at least one record) with the file's signers; true only when
    // the file has a verified signature.
    virtual bool GetIssuer(const wchar_t* path, uint8_t bCreateFileWOplock,
                           SignerInfoList* out) = 0;

protected:
    DigitalSignatureProvider() = default;
    ~DigitalSignatureProvider() = default;
    DigitalSignatureProvider(const DigitalSignatureProvider&) = delete;
    DigitalSignatureProvider& operator=(const DigitalSignatureProvider&) = delete;
};

// The signers as the host's file-state cache knows them, through the file-state front.
class RealDigitalSignatureProvider final : public DigitalSignatureProvider {
public:
    explicit RealDigitalSignatureProvider(FileStatCache* fileStatCache)
        : m_fileStatCache(fileStatCache) {}
    ~RealDigitalSignatureProvider() = default;

    // The front's signer query (its status is not looked at); the list's hasValidSign.
    bool GetIssuer(const wchar_t* path, uint8_t bCreateFileWOplock, SignerInfoList* out) override;

private:
    FileStatCache* m_fileStatCache;
};

// The file-state cache front: a file's size, digests and signers, from the host's file-state
// cache or, for size and SHA-1, from the file itself.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/WLStatus.h"

struct FileStatInfo {
    std::wstring path;
    uint64_t size = 0;
    uint32_t attributes = 0;
    uint8_t md5[16] = {};
    uint32_t md5Valid = 0;
    uint8_t sha1[20] = {};
    uint32_t sha1Valid = 0;
    // On entry the wanted parts (2 MD5, 4 SHA-1); on return the valid ones (1 basic, 2, 4).
    uint32_t mask = 0;
};

namespace fileinfo {
constexpr uint32_t kBasic = 1;
constexpr uint32_t kMD5 = 2;
constexpr uint32_t kSHA1 = 4;
}  // namespace fileinfo

// The answers of FileStatCache::Get.
namespace filestat {
constexpr uint32_t kOk = 0;
constexpr uint32_t kNoInformation = 1;
constexpr uint32_t kCannotOpen = 2;
constexpr uint32_t kTooLarge = 3;
// Memory ran out (logged): nothing was asked or computed.
constexpr uint32_t kOutOfMemory = wlstatus::kOutOfMemory;
}  // namespace filestat

struct SignerInfo {
    std::wstring subject;
    std::vector<uint8_t> serialNumber;
    std::vector<uint8_t> publicKey;
    FILETIME signTime = {};
    uint32_t verified = 0;

    // Empties the record; its buffers stay for the next values.
    void Clear() noexcept {
        subject.clear();
        serialNumber.clear();
        publicKey.clear();
        signTime = {};
        verified = 0;
    }
};

// The status of a SignerInfoList.
namespace signerlist {
constexpr uint32_t kOk = 0;
constexpr uint32_t kHostFailed = 1;             // host resources or catalog hashing failed
constexpr uint32_t kCannotOpen = 2;
constexpr uint32_t kNoVerifiedSignature = 3;
// The module's own memory ran out during the query (logged): the records hold nothing usable.
constexpr uint32_t kOutOfMemory = 4;
}  // namespace signerlist

struct SignerInfoList {
    uint32_t status = signerlist::kOk;
    std::vector<SignerInfo> signers;
    uint8_t reserved = 0;
    uint8_t hasValidSign = 0;
    // Records taken off the list, kept with their buffers for its next use: a list reused from
    // call to call allocates only for a signer more than it had before, or a key longer than
    // the room its records were given.
    std::vector<SignerInfo> spareRecords;

    // The room of a record made by AppendRecord: the longest name a host slot carries, the
    // longest serial number, and the key buffer first offered to the host.
    static constexpr std::size_t kRecordNameChars = 256;
    static constexpr std::size_t kRecordSerialBytes = 20;
    static constexpr std::size_t kRecordKeyBytes = 512;
    // What a list reused from call to call keeps between calls: the records of a file of up to
    // eight signers, with keys of up to 2 KiB (a 8192-bit RSA key's is about 1.1 KiB). What an
    // unusual file grew beyond that goes back at the end of its call (GiveBackUnusual), so that
    // a hostile file cannot leave megabytes on every thread that met it.
    static constexpr std::size_t kKeptRecords = 8;
    static constexpr std::size_t kKeptKeyBytes = 2048;

    // Makes the list what a new one seeded with one empty record is, keeping every record's
    // buffers (the records after the first become spare ones). Throws std::bad_alloc only
    // while the spare records outgrow what they held before.
    void Reuse() {
        status = signerlist::kOk;
        reserved = 0;
        hasValidSign = 0;
        while (signers.size() > 1) {
            spareRecords.push_back(std::move(signers.back()));
            signers.pop_back();
        }
        if (signers.empty()) {
            AppendRecord();
        }
        signers[0].Clear();
    }
    // Frees the records beyond kKeptRecords (spare ones first) and every key buffer grown
    // beyond kKeptKeyBytes; the records kept keep their values. Allocates nothing.
    void GiveBackUnusual() noexcept {
        while (signers.size() + spareRecords.size() > kKeptRecords && !spareRecords.empty()) {
            spareRecords.pop_back();
        }
        while (signers.size() > kKeptRecords) {
            signers.pop_back();
        }
        for (std::vector<SignerInfo>* records : {&signers, &spareRecords}) {
            for (SignerInfo& record : *records) {
                if (record.publicKey.capacity() > kKeptKeyBytes) {
                    std::vector<uint8_t>().swap(record.publicKey);
                }
            }
        }
    }
    // An empty record appended to `signers`: a spare one when there is one.
    SignerInfo& AppendRecord() {
        if (spareRecords.empty()) {
            SignerInfo& added = signers.emplace_back();
            // Records change places (a verified signer goes first): each new one gets room for
            // what any signer of a query fills in at once, and the spare records room for all
            // of them, so that a reused list settles at once.
            added.subject.reserve(kRecordNameChars);
            added.serialNumber.reserve(kRecordSerialBytes);
            added.publicKey.reserve(kRecordKeyBytes);
            if (spareRecords.capacity() < signers.size()) {
                spareRecords.reserve(signers.capacity());
            }
            return added;
        }
        signers.push_back(std::move(spareRecords.back()));
        spareRecords.pop_back();
        signers.back().Clear();
        return signers.back();
    }
};

// Neither operation throws: when memory runs out each answers 0xE000000D (logged).
class FileStatCache {
public:
    virtual ~FileStatCache() = 0;
    virtual uint32_t Get(const wchar_t* path, FileStatInfo* info, uint32_t noSizeLimit) = 0;
    virtual uint32_t QuerySignInfoByPath(const wchar_t* path, uint32_t bCreateFileWOplock,
                                         SignerInfoList* out) = 0;
};

inline FileStatCache::~FileStatCache() = default;

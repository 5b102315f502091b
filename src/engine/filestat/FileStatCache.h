// The file-state cache front: a file's size, digests and signers, from the host's file-state
// cache or, for size and SHA-1, from the file itself.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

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
}  // namespace filestat

struct SignerInfo {
    std::wstring subject;
    std::vector<uint8_t> serialNumber;
    std::vector<uint8_t> publicKey;
    FILETIME signTime = {};
    uint32_t verified = 0;
};

// The status of a SignerInfoList.
namespace signerlist {
constexpr uint32_t kOk = 0;
constexpr uint32_t kHostFailed = 1;             // host resources or catalog hashing failed
constexpr uint32_t kCannotOpen = 2;
constexpr uint32_t kNoVerifiedSignature = 3;
}  // namespace signerlist

struct SignerInfoList {
    uint32_t status = signerlist::kOk;
    std::vector<SignerInfo> signers;
    uint8_t reserved = 0;
    uint8_t hasValidSign = 0;
};

class FileStatCache {
public:
    virtual ~FileStatCache() = 0;
    virtual uint32_t Get(const wchar_t* path, FileStatInfo* info, uint32_t noSizeLimit) = 0;
    virtual uint32_t QuerySignInfoByPath(const wchar_t* path, uint32_t bCreateFileWOplock,
                                         SignerInfoList* out) = 0;
};

inline FileStatCache::~FileStatCache() = default;

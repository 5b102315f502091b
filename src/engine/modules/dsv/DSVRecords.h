// The records of the signature interface: the request and result of KXDSV_VerifyFile and
// KXDSV_CheckGCLByFile, the entry of the signature-policy iterator, and the bits of the status
// word (DSVStatus). All cross the exported interface: little-endian, at these offsets.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// DSVStatus, the status word of a verification.
namespace dsvstatus {
constexpr uint32_t kNoSigner = 0x02;            // Check's flag for an empty signer list only
constexpr uint32_t kBlackSignTime = 0x04;       // a listed key signed at or after its date
constexpr uint32_t kBlackSha1 = 0x08;           // the file's SHA-1 is listed for a signer
constexpr uint32_t kVerifiedSignature = 0x20;   // the signer query found a verified signature
constexpr uint32_t kGoodCompany = 0x80;         // a signer is on the good-company list
constexpr uint32_t kSignerOnly = 0x200;         // a signer's company policy is signer-only
// The bits the verdict rules test: a signature (0x20, with the reserved 0x02 and 0x40) and
// the blocking bits (0x04, 0x08, 0x200, with the reserved 0x01 and 0x100).
constexpr uint32_t kSignedMask = 0x62;
constexpr uint32_t kBlockingMask = 0x30F;
constexpr uint32_t kBlacklistMask = kBlackSha1 | kBlackSignTime | kSignerOnly;
}  // namespace dsvstatus

// WINTRUST_ACTION_GENERIC_VERIFY_V2, the one action the signature interface accepts.
inline constexpr GUID kGenericVerifyV2Action = {
    0x00aac56b, 0xcd44, 0x11d0, {0x8c, 0xc2, 0x00, 0xc0, 0x4f, 0xc2, 0x95, 0xee}};

// Input of KXDSV_VerifyFile and KXDSV_CheckGCLByFile, 48 bytes.
struct DSVVerifyFileRequest {
    const wchar_t* path;                          // required
    const uint8_t* sha1;                          // not read
    const GUID* action;                           // null or WINTRUST_ACTION_GENERIC_VERIFY_V2
    uint32_t reserved18;
    uint32_t only_kxbl;                           // non-zero: keep the maker's verdicts only
    uint32_t noSerial;                            // non-zero: no serial number asked
    uint32_t bNoSizeLimitWhenQueryFileStatCache;  // exactly 1: no host size limit
    uint32_t bCreateFileWOplock;                  // exactly 1: handed to the signer query
    uint32_t reserved2C;
};

// Output of KXDSV_VerifyFile and KXDSV_CheckGCLByFile, 32 bytes.
struct DSVVerifyFileResult {
    wchar_t* companyBuf;        // the signer names, each ending in NUL, one more NUL at the end
    uint32_t companyBufSize;    // in: its size in bytes; out (where stated): the size wanted
    uint32_t reserved0C;        // never touched
    uint8_t* serialBuf;         // the first signer's serial number
    uint32_t serialBufSize;     // in: its size; out (where stated): the serial's length
    uint32_t status;            // DSVStatus
};

// One step of the signature-policy iterator (command 0x210A006), 24 bytes.
struct DSVListIteratorEntry {
    void* data;         // the caller's value buffer
    uint32_t size;      // in: the buffer's capacity; out: the bytes written (or needed)
    uint32_t kind;      // dsviterator::k...
    uint32_t end;       // 1 once the walk is over
    uint32_t reserved;  // zeroed only when the policy map is empty
};

namespace dsviterator {
constexpr uint32_t kSeparator = 0;
constexpr uint32_t kCompanyName = 1;
constexpr uint32_t kKeyBytes = 2;
constexpr uint32_t kKeyDate = 3;
constexpr uint32_t kBlackSha1 = 4;
}  // namespace dsviterator

static_assert(sizeof(DSVVerifyFileRequest) == 48, "exported layout");
static_assert(offsetof(DSVVerifyFileRequest, sha1) == 0x08, "exported layout");
static_assert(offsetof(DSVVerifyFileRequest, action) == 0x10, "exported layout");
static_assert(offsetof(DSVVerifyFileRequest, reserved18) == 0x18, "exported layout");
static_assert(offsetof(DSVVerifyFileRequest, only_kxbl) == 0x1C, "exported layout");
static_assert(offsetof(DSVVerifyFileRequest, noSerial) == 0x20, "exported layout");
static_assert(offsetof(DSVVerifyFileRequest, bNoSizeLimitWhenQueryFileStatCache) == 0x24,
              "exported layout");
static_assert(offsetof(DSVVerifyFileRequest, bCreateFileWOplock) == 0x28, "exported layout");
static_assert(offsetof(DSVVerifyFileRequest, reserved2C) == 0x2C, "exported layout");
static_assert(sizeof(DSVVerifyFileResult) == 32, "exported layout");
static_assert(offsetof(DSVVerifyFileResult, companyBufSize) == 0x08, "exported layout");
static_assert(offsetof(DSVVerifyFileResult, reserved0C) == 0x0C, "exported layout");
static_assert(offsetof(DSVVerifyFileResult, serialBuf) == 0x10, "exported layout");
static_assert(offsetof(DSVVerifyFileResult, serialBufSize) == 0x18, "exported layout");
static_assert(offsetof(DSVVerifyFileResult, status) == 0x1C, "exported layout");
static_assert(sizeof(DSVListIteratorEntry) == 24, "exported layout");
static_assert(offsetof(DSVListIteratorEntry, size) == 8, "exported layout");
static_assert(offsetof(DSVListIteratorEntry, kind) == 12, "exported layout");
static_assert(offsetof(DSVListIteratorEntry, end) == 16, "exported layout");
static_assert(offsetof(DSVListIteratorEntry, reserved) == 20, "exported layout");

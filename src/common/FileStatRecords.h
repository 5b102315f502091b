// The host records of the file-state query (0x23200004) and the signer query (0x23200025).
// The module and the host read and write them at these offsets.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace fsc {

constexpr uint32_t kQueryFileStat = 0x23200004;
constexpr uint32_t kQuerySignInfo = 0x23200025;

// FileStatQueryMask.
constexpr uint32_t kMaskSHA1 = 0x1;
constexpr uint32_t kMaskMD5 = 0x2;
constexpr uint32_t kMaskNoSizeLimit = 0x40;

// The longest path the host record carries, without its terminator.
constexpr std::size_t kRequestPathChars = 259;

}  // namespace fsc

// The request the file-state front builds (zeroed before use).
struct FileStatQueryRequest {
    wchar_t path[260];
    uint32_t mask;
    uint64_t reserved64;
    uint32_t pid;
    uint32_t reserved32;
    uint32_t noSwitch;
};

#pragma pack(push, 1)
// Input of 0x23200004, 40 bytes.
struct FileStatQueryInput {
    const wchar_t* path;
    uint32_t mask;
    uint32_t zero12;
    uint64_t reserved64;
    uint32_t pid;
    uint32_t reserved32;
    uint32_t switchInverted;
    uint32_t zero36;
};

// Output of 0x23200004, 104 bytes.
struct FileStatQueryResult {
    uint8_t md5[16];
    uint8_t sha1[20];
    uint8_t unread36[4];
    uint64_t size;
    uint8_t unread48[40];
    uint64_t signerOutput;
    uint8_t unread96[8];
};

// Input of 0x23200025, 48 bytes; the host writes into it and into the slots.
struct SignInfoQueryRequest {
    uint32_t two;
    uint32_t reserved4;
    uint64_t slotCount;
    struct PyrxSignerEntry* slots;
    uint32_t one;
    uint32_t bCreateFileWOplock;
    const wchar_t* path;
    uint8_t oneByte;
    uint8_t reserved41[7];
};

// One signer slot, 576 bytes, slots contiguous.
struct PyrxSignerEntry {
    wchar_t subject[256];
    uint16_t terminator;
    uint16_t unread514;
    FILETIME signTime;
    uint32_t verified;  // the byte at 524 is tested for 1
    uint64_t serialLength;
    uint8_t serial[20];
    uint8_t unread556[4];
    uint64_t keyLength;
    uint8_t* key;
};
#pragma pack(pop)

static_assert(sizeof(FileStatQueryInput) == 40, "host layout");
static_assert(offsetof(FileStatQueryInput, mask) == 8, "host layout");
static_assert(offsetof(FileStatQueryInput, reserved64) == 16, "host layout");
static_assert(offsetof(FileStatQueryInput, pid) == 24, "host layout");
static_assert(offsetof(FileStatQueryInput, switchInverted) == 32, "host layout");
static_assert(sizeof(FileStatQueryResult) == 104, "host layout");
static_assert(offsetof(FileStatQueryResult, sha1) == 16, "host layout");
static_assert(offsetof(FileStatQueryResult, size) == 40, "host layout");
static_assert(offsetof(FileStatQueryResult, signerOutput) == 88, "host layout");
static_assert(sizeof(SignInfoQueryRequest) == 48, "host layout");
static_assert(offsetof(SignInfoQueryRequest, slotCount) == 8, "host layout");
static_assert(offsetof(SignInfoQueryRequest, slots) == 16, "host layout");
static_assert(offsetof(SignInfoQueryRequest, one) == 24, "host layout");
static_assert(offsetof(SignInfoQueryRequest, bCreateFileWOplock) == 28, "host layout");
static_assert(offsetof(SignInfoQueryRequest, path) == 32, "host layout");
static_assert(offsetof(SignInfoQueryRequest, oneByte) == 40, "host layout");
static_assert(sizeof(PyrxSignerEntry) == 576, "host layout");
static_assert(offsetof(PyrxSignerEntry, terminator) == 512, "host layout");
static_assert(offsetof(PyrxSignerEntry, signTime) == 516, "host layout");
static_assert(offsetof(PyrxSignerEntry, verified) == 524, "host layout");
static_assert(offsetof(PyrxSignerEntry, serialLength) == 528, "host layout");
static_assert(offsetof(PyrxSignerEntry, serial) == 536, "host layout");
static_assert(offsetof(PyrxSignerEntry, keyLength) == 560, "host layout");
static_assert(offsetof(PyrxSignerEntry, key) == 568, "host layout");

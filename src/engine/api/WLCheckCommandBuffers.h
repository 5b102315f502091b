// The caller buffers of the file-check and signer-name commands (little-endian; offsets in
// bytes). The host gives no alignment: the commands read and write these layouts through
// their offsets (BufferAccess.h), and only hand the check pointers into the output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/check/WLCheckFileExParams.h"
#include "engine/check/WLLegacyResult.h"
#include "engine/results/WLResultStructEx.h"

#pragma pack(push, 1)

// WLCheckFileInput, the input of the five check commands; a WLCallerInfo follows when the
// input is larger (648 bytes in all).
struct WLCheckFileInput {
    uint32_t size;                 // not examined
    uint32_t kind;                 // 0 for the legacy commands
    uint64_t processId;
    wchar_t imagePath[260];
    uint8_t md5[16];
    uint8_t sha1[20];
    uint32_t checkCode;
    uint32_t flags;
    uint32_t callerInfoPresent;
};

// WLCheckFileOutput, the output of the legacy check commands.
struct WLCheckFileOutput {
    uint64_t size;                 // 584
    wchar_t imagePath[260];
    uint8_t md5[16];
    uint8_t sha1[20];
    WLLegacyResult result;
};

// WLCheckFileOutputEx, the output of the extended check commands: 1232 bytes, or 1096 without
// the AFI fields of the result.
struct WLCheckFileOutputEx {
    uint32_t reserved;
    wchar_t imagePath[260];
    uint8_t md5[16];
    uint8_t sha1[20];
    WLResultStructEx result;
};

#pragma pack(pop)

static_assert(sizeof(WLCheckFileInput) == 584, "exported layout");
static_assert(offsetof(WLCheckFileInput, kind) == 4, "exported layout");
static_assert(offsetof(WLCheckFileInput, processId) == 8, "exported layout");
static_assert(offsetof(WLCheckFileInput, imagePath) == 16, "exported layout");
static_assert(offsetof(WLCheckFileInput, md5) == 536, "exported layout");
static_assert(offsetof(WLCheckFileInput, sha1) == 552, "exported layout");
static_assert(offsetof(WLCheckFileInput, checkCode) == 572, "exported layout");
static_assert(offsetof(WLCheckFileInput, flags) == 576, "exported layout");
static_assert(offsetof(WLCheckFileInput, callerInfoPresent) == 580, "exported layout");

static_assert(sizeof(WLCheckFileOutput) == 584, "exported layout");
static_assert(offsetof(WLCheckFileOutput, imagePath) == 8, "exported layout");
static_assert(offsetof(WLCheckFileOutput, md5) == 528, "exported layout");
static_assert(offsetof(WLCheckFileOutput, sha1) == 544, "exported layout");
static_assert(offsetof(WLCheckFileOutput, result) == 564, "exported layout");

static_assert(sizeof(WLCheckFileOutputEx) == 1232, "exported layout");
static_assert(offsetof(WLCheckFileOutputEx, imagePath) == 4, "exported layout");
static_assert(offsetof(WLCheckFileOutputEx, md5) == 524, "exported layout");
static_assert(offsetof(WLCheckFileOutputEx, sha1) == 540, "exported layout");
static_assert(offsetof(WLCheckFileOutputEx, result) == 560, "exported layout");

namespace wlcheckbuf {

// The input without and with the caller information.
constexpr uint64_t kInputSize = sizeof(WLCheckFileInput);                            // 584
constexpr uint64_t kInputWithCallerSize = kInputSize + sizeof(WLCallerInfo);          // 648
constexpr std::size_t kCallerInfoOffset = sizeof(WLCheckFileInput);
constexpr uint32_t kLegacyKind = 0;

constexpr uint32_t kOutputSize = sizeof(WLCheckFileOutput);                           // 584
constexpr uint32_t kOutputExSize = sizeof(WLCheckFileOutputEx);                       // 1232
// The extended output without the AFI fields of its result (they begin at result + 536).
constexpr uint32_t kOutputExWithoutAFISize = offsetof(WLCheckFileOutputEx, result) + 536;

// The path fields hold 260 characters; a path is copied into them with at most 259.
constexpr std::size_t kPathChars = 260;

// WLIssuerBuffer, the buffers of the signer-name commands: input kind at 4 and the path at 8;
// output of 584 bytes with its size at 0 and the kind at 4, then for kind 4 the name (257
// characters with the terminator) at 8, for kind 5 the caller's name buffer pointer at 8 and
// its capacity (u32, in characters) at 16.
constexpr std::size_t kIssuerKindOffset = 4;
constexpr std::size_t kIssuerPathOffset = 8;
constexpr std::size_t kIssuerNameOffset = 8;
constexpr std::size_t kIssuerBufferPointerOffset = 8;
constexpr std::size_t kIssuerCapacityOffset = 16;
constexpr uint32_t kIssuerOutputSize = 584;
constexpr uint32_t kIssuerNameChars = 257;
constexpr uint32_t kIssuerKindName = 4;
constexpr uint32_t kIssuerKindCallerBuffer = 5;

}  // namespace wlcheckbuf

static_assert(wlcheckbuf::kOutputExWithoutAFISize == 1096, "exported layout");

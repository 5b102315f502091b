// The result record of the ordered check, inside the output of the extended check commands.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct WLResultStructEx {
    uint32_t resultCode;
    uint32_t matchedCheckCode;
    uint32_t unsupportedCheckCode;
    uint32_t notPerformedCheckCode;
    uint32_t reserved;
    wchar_t info[257];
    uint16_t padding;
    // Present only in the 1232-byte output.
    uint32_t AFIInfo;
    uint32_t policyValue;
    wchar_t afiText[64];
};
#pragma pack(pop)

static_assert(offsetof(WLResultStructEx, info) == 20, "exported layout");
static_assert(offsetof(WLResultStructEx, AFIInfo) == 536, "exported layout");
static_assert(offsetof(WLResultStructEx, afiText) == 544, "exported layout");
static_assert(sizeof(WLResultStructEx) == 672, "exported layout");

// WLCheckCode: the bits that select modules and name stored results.
namespace wlcheck {
constexpr uint32_t kTAP = 1;
constexpr uint32_t kNFC = 2;
constexpr uint32_t kGCL = 4;
constexpr uint32_t kWFP = 8;
constexpr uint32_t kRCL = 16;
constexpr uint32_t kUSL = 32;
constexpr uint32_t kDSV = 64;
constexpr uint32_t kAFI = 128;
// The stored answers that a change of the lists makes stale: GCL, RCL and DSV (84).
constexpr uint32_t kListAnswers = kGCL | kRCL | kDSV;

// The name of one bit ("TAP", "NFC", ... "AFI"); "" for any other value.
inline const wchar_t* Name(uint32_t bit) {
    switch (bit) {
    case kTAP: return L"TAP";
    case kNFC: return L"NFC";
    case kGCL: return L"GCL";
    case kWFP: return L"WFP";
    case kRCL: return L"RCL";
    case kUSL: return L"USL";
    case kDSV: return L"DSV";
    case kAFI: return L"AFI";
    default: return L"";
    }
}
}  // namespace wlcheck

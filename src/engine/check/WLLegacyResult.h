// The result of the legacy check, inside the output of the legacy check commands.
#pragma once

#include <cstddef>
#include <cstdint>

struct WLLegacyResult {
    uint32_t reserved;
    uint32_t legacyCode;
    uint32_t wfpState;
    uint32_t nfcState;
    uint32_t listState;
};
static_assert(sizeof(WLLegacyResult) == 20, "exported layout");
static_assert(offsetof(WLLegacyResult, legacyCode) == 4, "exported layout");
static_assert(offsetof(WLLegacyResult, wfpState) == 8, "exported layout");
static_assert(offsetof(WLLegacyResult, nfcState) == 12, "exported layout");
static_assert(offsetof(WLLegacyResult, listState) == 16, "exported layout");

// The values of the legacy result. The check commands write the System process and the
// unresolved image themselves; the legacy check (KXWLIST_CheckFile.h) writes the rest.
namespace wllegacy {
// legacyCode
constexpr uint32_t kInvalidInput = 2;       // invalid input, or the SHA-1 not available
constexpr uint32_t kWFPProtected = 5;
constexpr uint32_t kNFCNormal = 6;
constexpr uint32_t kListMatched = 7;        // RCL, GCL or USL
constexpr uint32_t kNoMatch = 8;            // also the start value
constexpr uint32_t kNFCMalicious = 12;
constexpr uint32_t kSystemProcess = 13;
constexpr uint32_t kFileTooLarge = 14;
constexpr uint32_t kImageNotResolved = 15;

// wfpState, nfcState and listState
constexpr uint32_t kNotInitialised = 0;
constexpr uint32_t kNoRatingFunction = 2;   // nfcState
constexpr uint32_t kMatched = 5;            // protected, rated normal, matched
constexpr uint32_t kNotMatched = 6;         // not protected, no rating, not matched
constexpr uint32_t kNotRun = 7;
constexpr uint32_t kRatedMalicious = 8;     // nfcState
constexpr uint32_t kFileNotFound = 11;      // listState: GCL could not open the file
// nfcState of the rating errors: invalid AC code 10, time-out 11, client 12, connection 13,
// proxy 14, response 15, server 16.
constexpr uint32_t kRatingInvalidACCode = 10;
constexpr uint32_t kRatingTimeOut = 11;
constexpr uint32_t kRatingClientError = 12;
constexpr uint32_t kRatingConnectionError = 13;
constexpr uint32_t kRatingProxyError = 14;
constexpr uint32_t kRatingResponseError = 15;
constexpr uint32_t kRatingServerError = 16;
}  // namespace wllegacy

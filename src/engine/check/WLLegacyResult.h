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
static_assert(offsetof(WLLegacyResult, listState) == 16, "exported layout");

// Values the check commands write themselves.
namespace wllegacy {
constexpr uint32_t kSystemProcess = 13;
constexpr uint32_t kImageNotResolved = 15;
constexpr uint32_t kNotRun = 7;        // a module state
}  // namespace wllegacy

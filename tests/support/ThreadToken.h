// What the tests read of the calling thread's token. OpenThreadToken(..., TRUE) tells under
// Wine, too, whether a thread impersonates.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/UniqueHandle.h"

namespace testtoken {

// True while the calling thread impersonates (it has a thread token of its own).
inline bool ThreadImpersonates() {
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        return false;
    }
    const UniqueHandle opened(token);
    return true;
}

// The id of the calling thread's token, or 0 when it does not impersonate.
inline uint64_t ThreadTokenId() {
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        return 0;
    }
    const UniqueHandle opened(token);
    TOKEN_STATISTICS statistics{};
    DWORD size = 0;
    if (!GetTokenInformation(opened.Get(), TokenStatistics, &statistics, sizeof(statistics),
                             &size)) {
        return 0;
    }
    return (static_cast<uint64_t>(statistics.TokenId.HighPart) << 32) |
           statistics.TokenId.LowPart;
}

}  // namespace testtoken

// The info text of a check result.
#pragma once

#include <cwchar>

#include "engine/results/WLResultStructEx.h"

// Copies at most 256 characters of `text` into the result's info field and terminates it.
inline void SetResultInfo(WLResultStructEx* result, const wchar_t* text) {
    constexpr std::size_t kChars = sizeof(result->info) / sizeof(result->info[0]);
    std::wcsncpy(result->info, text, kChars - 1);
    result->info[kChars - 1] = L'\0';
}

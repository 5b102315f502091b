// The info text of a check result, written through the field's offset (the record lies in a
// caller's buffer and is packed: no pointer into it is taken).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "engine/results/WLResultStructEx.h"

constexpr std::size_t kInfoTextChars = 257;
constexpr std::size_t kInfoTextBytes = kInfoTextChars * sizeof(wchar_t);

// A truncating copy of at most `maxChars` characters of `text` (at most 256) and a
// terminator; nothing when `result` is null.
inline void SetInfoText(WLResultStructEx* result, const wchar_t* text,
                        std::size_t maxChars = kInfoTextChars - 1) {
    if (result == nullptr) {
        return;
    }
    const std::size_t length = std::min({std::wcslen(text), maxChars, kInfoTextChars - 1});
    uint8_t* info = reinterpret_cast<uint8_t*>(result) + offsetof(WLResultStructEx, info);
    std::memcpy(info, text, length * sizeof(wchar_t));
    std::memset(info + length * sizeof(wchar_t), 0, sizeof(wchar_t));
}

// The first `size` bytes of the field (at most all 514) from `bytes`: a signer-name list that
// used the field as its buffer.
inline void SetInfoBytes(WLResultStructEx* result, const void* bytes, std::size_t size) {
    if (result == nullptr) {
        return;
    }
    std::memcpy(reinterpret_cast<uint8_t*>(result) + offsetof(WLResultStructEx, info), bytes,
                std::min(size, kInfoTextBytes));
}

// The first `count` characters of `chars` (at most 256; inner NULs included), and NUL in the
// rest of the field.
inline void SetInfoChars(WLResultStructEx* result, const wchar_t* chars, std::size_t count) {
    if (result == nullptr) {
        return;
    }
    count = std::min(count, kInfoTextChars - 1);
    uint8_t* info = reinterpret_cast<uint8_t*>(result) + offsetof(WLResultStructEx, info);
    std::memcpy(info, chars, count * sizeof(wchar_t));
    std::memset(info + count * sizeof(wchar_t), 0, (kInfoTextChars - count) * sizeof(wchar_t));
}

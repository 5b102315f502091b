// A wide string that a caller hands over with a bound: the characters are read one at a time
// (through memcpy, no alignment assumed) up to the terminator or the bound, never beyond, so
// that a string left unterminated by its caller is not read past the memory it gave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The number of characters before the terminator when one lies within the first `maxChars`
// characters at `text`; `maxChars` when none does (and 0 for a null text).
inline std::size_t WideLengthWithin(const void* text, std::size_t maxChars) {
    if (text == nullptr) {
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(text);
    for (std::size_t i = 0; i < maxChars; ++i) {
        wchar_t c;
        std::memcpy(&c, bytes + i * sizeof(wchar_t), sizeof(c));
        if (c == L'\0') {
            return i;
        }
    }
    return maxChars;
}

// True when the string at `text` ends (its terminator stands) within its first `maxChars`
// characters; false for a null text.
inline bool WideStringEndsWithin(const void* text, std::size_t maxChars) {
    return text != nullptr && WideLengthWithin(text, maxChars) < maxChars;
}

// The characters of the string at `text` before its terminator, or its first `maxChars`
// characters when no terminator lies within them; empty for a null text.
inline std::wstring WideStringWithin(const void* text, std::size_t maxChars) {
    const std::size_t length = WideLengthWithin(text, maxChars);
    std::wstring copy(length, L'\0');
    if (length != 0) {
        std::memcpy(&copy[0], text, length * sizeof(wchar_t));
    }
    return copy;
}

// A wide string that a caller hands over with a bound: the characters are read one at a time
// (through memcpy, no alignment assumed) up to the terminator or the bound, never beyond, so
// that a string left unterminated by its caller is not read past the memory it gave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstring>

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

// The precision with which "%.*s" prints the string at `text` within its first `maxChars`
// characters: its length there (brought within what a precision can hold). With it the wide
// "%s" of msvcrt's formatting stops at that count and reads nothing beyond, terminated or not.
inline int WidePrecisionWithin(const void* text, uint64_t maxChars) {
    constexpr uint64_t kMaxPrecision = INT_MAX;
    return static_cast<int>(WideLengthWithin(
        text, static_cast<std::size_t>(maxChars < kMaxPrecision ? maxChars : kMaxPrecision)));
}

// Copies the string at `text`, within its first `maxChars` characters, into `field` of
// `fieldChars` characters (at least 1): cut to `fieldChars` - 1 characters when longer, and
// terminated. Returns the number of characters copied; a null text copies none.
inline std::size_t CopyWideWithin(const void* text, std::size_t maxChars, wchar_t* field,
                                  std::size_t fieldChars) {
    const std::size_t room = fieldChars - 1;
    const std::size_t length = WideLengthWithin(text, maxChars < room ? maxChars : room);
    if (length != 0) {
        std::memcpy(field, text, length * sizeof(wchar_t));
    }
    field[length] = L'\0';
    return length;
}

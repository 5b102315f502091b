/*
 * Turns raw record values into display text; the two functions share no state.
 */
#include "PatternRecordText.h"

#include <cwchar>

namespace ptnwriter {

std::wstring HexText(const uint8_t* bytes, std::size_t count) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text;
    text.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        // The high half goes first, so byte 0x3A becomes "3A".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::wstring DateText(const FILETIME& time) {
    // A zero FILETIME would otherwise convert successfully and read as 1601-01-01 00:00.
    if (time.dwLowDateTime == 0 && time.dwHighDateTime == 0) {
        return L"none";
    }
    SYSTEMTIME date{};
    if (!FileTimeToSystemTime(&time, &date)) {
        return L"invalid";
    }
    wchar_t text[32];
    std::swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u", date.wYear, date.wMonth, date.wDay,
                  date.wHour, date.wMinute);
    return text;
}

}  // namespace ptnwriter

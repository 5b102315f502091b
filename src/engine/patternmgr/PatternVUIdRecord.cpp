#include "engine/patternmgr/PatternVUIdRecord.h"

#include <cstring>
#include <cwchar>

#include "common/WideFormat.h"

namespace {

// Copies `text` into a field of `capacity` characters when it fits with its terminator,
// otherwise `fallback`; the rest of the field is zero.
template <std::size_t capacity>
void StoreField(wchar_t (&field)[capacity], const wchar_t* text, const wchar_t* fallback) {
    std::memset(field, 0, sizeof(field));
    const wchar_t* source = (text != nullptr && std::wcslen(text) < capacity) ? text : fallback;
    std::wcsncpy(field, source, capacity - 1);
}

}  // namespace

void FillPatternVUIdRecord(PatternVUIdRecord* record, uint32_t vuId, uint32_t versionNumber,
                           const wchar_t* name) {
    record->present = 1;
    record->vuId = vuId;
    record->versionNumber = versionNumber;
    wchar_t text[40] = {};
    kx::FormatWide(text, 40, L"%u.%03u.%02u", versionNumber / 100000, (versionNumber / 100) % 1000,
                   versionNumber % 100);
    StoreField(record->versionText, text, L"<error: ver too long>");
    StoreField(record->name, name, L"<error: desc too long>");
}

void ParsePatternVersionString(const wchar_t* versionText, PatternVUIdRecord* record) {
    std::memset(record->versionText, 0, sizeof(record->versionText));
    if (versionText != nullptr) {
        std::wcsncpy(record->versionText, versionText, 31);
    }
    record->versionNumber = static_cast<uint32_t>(PatternVersionToNumber(record->versionText));
}

int32_t PatternVersionToNumber(const wchar_t* versionText) {
    if (versionText == nullptr) {
        return 0;
    }
    // The texts of this module carry at most 10 digits; a longer text keeps its first 15
    // characters other than dots, and a value beyond 32 bits saturates.
    wchar_t digits[16] = {};
    std::size_t count = 0;
    for (const wchar_t* p = versionText; *p != L'\0' && count < 15; ++p) {
        if (*p != L'.') {
            digits[count++] = *p;
        }
    }
    const wchar_t* p = digits;
    while (*p == L' ' || (*p >= L'\t' && *p <= L'\r')) {
        ++p;
    }
    bool negative = false;
    if (*p == L'+' || *p == L'-') {
        negative = (*p == L'-');
        ++p;
    }
    int64_t value = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        value = value * 10 + (*p - L'0');
        if (value > INT32_MAX + int64_t{1}) {
            value = INT32_MAX + int64_t{1};
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT32_MAX) {
        value = INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

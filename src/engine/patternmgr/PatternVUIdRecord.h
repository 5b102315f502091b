// The pattern version record of the exported interface.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct PatternVUIdRecord {
    uint32_t present;
    uint32_t vuId;
    uint32_t versionNumber;
    wchar_t versionText[32];
    wchar_t name[64];
};
#pragma pack(pop)

static_assert(sizeof(PatternVUIdRecord) == 204, "exported layout");
static_assert(offsetof(PatternVUIdRecord, versionText) == 12, "exported layout");
static_assert(offsetof(PatternVUIdRecord, name) == 76, "exported layout");

// Fills a whole record from a version number.
void FillPatternVUIdRecord(PatternVUIdRecord* record, uint32_t vuId, uint32_t versionNumber,
                           const wchar_t* name);
// Fills versionText (cut to 31 characters) and versionNumber from a version text.
void ParsePatternVersionString(const wchar_t* versionText, PatternVUIdRecord* record);
// The number of a version text: its characters without dots, read as a decimal integer.
int32_t PatternVersionToNumber(const wchar_t* versionText);

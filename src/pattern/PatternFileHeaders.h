// The two headers of a pattern file. All integers are unsigned 32-bit little-endian.
//
//   offset 0   48 bytes          plain          PatternOuterHeader
//   offset 48  40 bytes          complemented   PatternInnerHeader
//   offset 88  Body length bytes complemented   body (the XML text, or a zlib stream of it)
//
// "Complemented" means every stored byte is the bitwise complement of the plain byte. The
// file is exactly 88 + Body length bytes long. The reader copies each header out of the file
// bytes with memcpy; the layouts below match the file byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pattern {

constexpr uint32_t kOuterHeaderSize = 48;
constexpr uint32_t kInnerHeaderSize = 40;
constexpr uint32_t kBodyOffset = kOuterHeaderSize + kInnerHeaderSize;

constexpr uint32_t kMethodStored = 0;  // the body is the XML text
constexpr uint32_t kMethodZlib = 1;    // the body is a zlib stream of the XML text

}  // namespace pattern

// Copied and logged by the reader; none of its values is checked.
struct PatternOuterHeader {
    uint8_t notRead0[16];
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint32_t fileType;
    uint32_t fileSubtype;
    uint32_t patternVersion;
    uint32_t patternLanguage;
    uint8_t notRead40[8];
};
static_assert(sizeof(PatternOuterHeader) == pattern::kOuterHeaderSize);
static_assert(offsetof(PatternOuterHeader, majorVersion) == 16);
static_assert(offsetof(PatternOuterHeader, minorVersion) == 20);
static_assert(offsetof(PatternOuterHeader, fileType) == 24);
static_assert(offsetof(PatternOuterHeader, fileSubtype) == 28);
static_assert(offsetof(PatternOuterHeader, patternVersion) == 32);
static_assert(offsetof(PatternOuterHeader, patternLanguage) == 36);
static_assert(offsetof(PatternOuterHeader, notRead40) == 40);

// After complementing. Format version, header length, encrypt method and block count are
// logged only: the inner header is 40 bytes whatever it holds.
struct PatternInnerHeader {
    uint32_t formatVersion;
    uint32_t headerLength;
    uint32_t bodyLength;       // must equal the file size minus 88
    uint32_t compressMethod;   // pattern::kMethodStored or kMethodZlib
    uint32_t encryptMethod;
    uint32_t bodyCrc;          // ComputePatternBodyCrc of the plain body
    uint32_t originalXmlSize;  // length in bytes of the XML text
    uint32_t blockCount;
    uint8_t notRead32[8];
};
static_assert(sizeof(PatternInnerHeader) == pattern::kInnerHeaderSize);
static_assert(offsetof(PatternInnerHeader, headerLength) == 4);
static_assert(offsetof(PatternInnerHeader, bodyLength) == 8);
static_assert(offsetof(PatternInnerHeader, compressMethod) == 12);
static_assert(offsetof(PatternInnerHeader, encryptMethod) == 16);
static_assert(offsetof(PatternInnerHeader, bodyCrc) == 20);
static_assert(offsetof(PatternInnerHeader, originalXmlSize) == 24);
static_assert(offsetof(PatternInnerHeader, blockCount) == 28);
static_assert(offsetof(PatternInnerHeader, notRead32) == 32);

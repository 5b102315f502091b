// The CRC of a pattern file's body: the reflected CRC-32 (polynomial 0xEDB88320) with the
// register starting at 0 and no final inversion. "123456789" gives 0x2DFD2D88 (the common
// CRC-32 gives 0xCBF43926); an empty body at a non-null pointer gives 0.
#pragma once

#include <cstddef>
#include <cstdint>

// Computed through zlib: the variant equals ~crc32(0xFFFFFFFF, data, length). zlib answers its
// start value for a null pointer, so a null `data` gives 0xFFFFFFFF whatever the length.
uint32_t ComputePatternBodyCrc(const uint8_t* data, std::size_t length);

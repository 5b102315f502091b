// The CRC of a pattern file's body: the reflected CRC-32 table (polynomial 0xEDB88320), the
// register starting at 0 and no final inversion. "123456789" gives 0x2DFD2D88.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t ComputePatternBodyCrc(const uint8_t* data, std::size_t length);

#include "pattern/PatternBodyCrc.h"

#include <zlib.h>

uint32_t ComputePatternBodyCrc(const uint8_t* data, std::size_t length) {
    // Starting the common CRC-32 at 0xFFFFFFFF cancels its initial inversion, and inverting
    // its result cancels the final one: what is left is the register from 0, uninverted.
    return ~static_cast<uint32_t>(crc32_z(0xFFFFFFFFul, data, length));
}

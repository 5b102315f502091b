// The body CRC through zlib, against its check values and against the writer's bit-by-bit
// computation from the format's definition.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "PatternContainerWriter.h"
#include "pattern/PatternBodyCrc.h"

namespace {

const uint8_t kCheckText[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(PatternBodyCrc, CheckValues) {
    EXPECT_EQ(0x2DFD2D88u, ComputePatternBodyCrc(kCheckText, sizeof(kCheckText)));
    // The common CRC-32 of the same text differs.
    EXPECT_EQ(0xCBF43926u, ptnwriter::StandardCrc32(kCheckText, sizeof(kCheckText)));
    // An empty body gives 0 at a real address; zlib answers its start value for null.
    EXPECT_EQ(0u, ComputePatternBodyCrc(kCheckText, 0));
    EXPECT_EQ(0xFFFFFFFFu, ComputePatternBodyCrc(nullptr, 0));
}

TEST(PatternBodyCrc, AgreesWithTheDefinitionOnAnyBytes) {
    std::mt19937 random(11);
    for (const std::size_t length : {1u, 2u, 3u, 15u, 16u, 17u, 255u, 4096u, 65537u}) {
        std::vector<uint8_t> bytes(length);
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(random());
        }
        SCOPED_TRACE(length);
        EXPECT_EQ(ptnwriter::PatternBodyCrc(bytes.data(), bytes.size()),
                  ComputePatternBodyCrc(bytes.data(), bytes.size()));
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pattern/HexStringToBytes.h"

namespace {

TEST(HexStringToBytes, PairsOfDigitsOfEitherCase) {
    struct Case {
        const wchar_t* text;
        std::size_t outputSize;
        bool result;
        const char* bytes;  // what the output holds afterwards (poisoned with 0xEE)
        std::size_t count;
    } cases[] = {
        {L"0aF9", 2, true, "\x0A\xF9", 2},
        {L"", 0, true, "", 0},
        {L"0a0", 2, false, "\x0A\xEE", 2},           // an odd count leaves a character unused
        {L"0a0b", 1, false, "\x0A\xEE", 2},          // more pairs than room
        {L"0ax0", 2, false, "\x0A\xEE", 2},          // a non-digit stops it; written bytes stay
        {L"0a\u00E90", 2, false, "\x0A\xEE", 2},     // converts, but is no digit
        {L"0a\u4E2D0", 2, false, "\xEE\xEE", 2},     // does not convert: nothing is written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        uint8_t output[4];
        std::memset(output, 0xEE, sizeof(output));
        EXPECT_EQ(c.result, HexStringToBytes(c.text, std::wcslen(c.text), output, c.outputSize));
        EXPECT_EQ(0, std::memcmp(c.bytes, output, c.count));
    }
}

TEST(HexStringToBytes, LongTextsConvert) {
    const std::wstring text(4100, L'f');
    std::string expected(2050, '\xFF');
    uint8_t output[2050] = {};
    EXPECT_TRUE(HexStringToBytes(text.c_str(), text.size(), output, sizeof(output)));
    EXPECT_EQ(0, std::memcmp(expected.data(), output, sizeof(output)));
}

}  // namespace

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

// What the rule gives, character by character: a character that does not convert (above
// U+00FF, or a null character) writes nothing; otherwise pairs are read until a non-digit or
// until the output is full.
struct Expected {
    bool result;
    std::string bytes;  // the output afterwards, from poisoned 0xEE bytes
};
Expected ByTheRule(const std::wstring& text, std::size_t outputSize) {
    Expected expected{false, std::string(outputSize, '\xEE')};
    for (const wchar_t c : text) {
        if (c == 0 || c > 0xFF) {
            return expected;
        }
    }
    auto nibble = [](wchar_t c) {
        return c >= L'0' && c <= L'9' ? c - L'0'
               : c >= L'a' && c <= L'f' ? c - L'a' + 10
               : c >= L'A' && c <= L'F' ? c - L'A' + 10
                                        : -1;
    };
    std::size_t used = 0;
    for (; used + 1 < text.size(); used += 2) {
        if (used / 2 >= outputSize || nibble(text[used]) < 0 || nibble(text[used + 1]) < 0) {
            return expected;
        }
        expected.bytes[used / 2] = static_cast<char>(nibble(text[used]) * 16 + nibble(text[used + 1]));
    }
    expected.result = used == text.size();
    return expected;
}

TEST(HexStringToBytes, EveryPlaceOfAnOtherCharacterGivesWhatTheRuleGives) {
    const std::wstring digits = L"0123456789abcdefABCDEF";
    for (const std::size_t length : {1u, 2u, 15u, 16u, 17u, 30u, 32u, 34u, 40u, 512u, 2048u, 2050u}) {
        std::wstring text;
        for (std::size_t i = 0; i < length; ++i) {
            text += digits[(i * 7) % digits.size()];
        }
        for (const std::size_t room : {length / 2, length / 2 + 1, length / 2 == 0 ? 0 : length / 2 - 1}) {
            SCOPED_TRACE(std::to_string(length) + " characters, room for " + std::to_string(room));
            std::vector<std::wstring> inputs = {text};
            for (const wchar_t other : {L'x', L'g', L'/', L':', L'@', L'`', L'G', L' ', L'\u00E9', L'\u4E2D',
                                        L'\uFF26', L'\u8030', L'\0'}) {
                for (std::size_t at = 0; at < length; at += length > 64 ? 61 : 1) {
                    std::wstring changed = text;
                    changed[at] = other;
                    inputs.push_back(changed);
                }
            }
            for (const std::wstring& input : inputs) {
                std::string output(room, '\xEE');
                const bool result = HexStringToBytes(
                    input.data(), input.size(), reinterpret_cast<uint8_t*>(output.data()), room);
                const Expected expected = ByTheRule(input, room);
                ASSERT_EQ(expected.result, result) << testing::PrintToString(input.substr(0, 40));
                ASSERT_EQ(expected.bytes, output) << testing::PrintToString(input.substr(0, 40));
            }
        }
    }
}

}  // namespace

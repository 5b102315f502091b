/*
 * Checks the conversions between a pattern version's number and its dotted text, and the
 * fixed-size record that holds both. Filling a record goes from number to text, parsing goes from
 * text to number and keeps the text as given, so the two agree on numbers but not on spelling.
 * Each test works on its own local records, and no state passes between them.
 */
#include <cstdint>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/patternmgr/PatternVUIdRecord.h"

TEST(PatternVUIdRecord, FillWritesTheDottedTextOfTheNumber) {
    struct Case {
        uint32_t number;
        const wchar_t* text;
    };
    // The last two digits form the last group, the three before them the middle one, and the rest
    // the first: 4294967295 splits into 42949, 672 and 95.
    const Case cases[] = {
        {0, L"0.000.00"}, {100000, L"1.000.00"}, {205, L"0.002.05"},
        {50, L"0.000.50"}, {4294967295u, L"42949.672.95"},
    };
    for (const Case& c : cases) {
        PatternVUIdRecord record;
        // Non-zero garbage makes a character that the call leaves unwritten show up in the zero
        // checks below.
        std::memset(&record, 0xAB, sizeof(record));
        FillPatternVUIdRecord(&record, 0x40800000, c.number, L"name");
        EXPECT_EQ(1u, record.present);
        EXPECT_EQ(0x40800000u, record.vuId);
        EXPECT_EQ(c.number, record.versionNumber);
        EXPECT_STREQ(c.text, record.versionText) << c.number;
        // The rest of both fields is zero.
        const std::size_t used = std::wcslen(c.text);
        for (std::size_t i = used; i < 32; ++i) {
            EXPECT_EQ(L'\0', record.versionText[i]);
        }
        for (std::size_t i = 4; i < 64; ++i) {
            EXPECT_EQ(L'\0', record.name[i]);
        }
    }
}

TEST(PatternVUIdRecord, FillReplacesANameThatDoesNotFit) {
    PatternVUIdRecord record{};
    // 63 characters and the terminator exactly fill the 64 of the name field. One more and the
    // whole name is replaced, not cut.
    const std::wstring fits(63, L'n');
    FillPatternVUIdRecord(&record, 1, 0, fits.c_str());
    EXPECT_EQ(fits, record.name);
    const std::wstring tooLong(64, L'n');
    FillPatternVUIdRecord(&record, 1, 0, tooLong.c_str());
    EXPECT_STREQ(L"<error: desc too long>", record.name);
}

TEST(PatternVUIdRecord, ParseKeepsTheTextAndReadsItsNumber) {
    struct Case {
        const wchar_t* text;
        const wchar_t* stored;
        uint32_t number;
    };
    // In the last case 40 characters are cut to 31 plus the terminator, and the number stops at
    // the largest int32_t.
    const Case cases[] = {
        {L"0", L"0", 0},
        {L"1.000.00", L"1.000.00", 100000},
        {L"0.000.50", L"0.000.50", 50},
        {L"", L"", 0},
        {L"1234567890123456789012345678901234567890", L"1234567890123456789012345678901", 2147483647},
    };
    for (const Case& c : cases) {
        PatternVUIdRecord record;
        std::memset(&record, 0xCD, sizeof(record));
        ParsePatternVersionString(c.text, &record);
        EXPECT_STREQ(c.stored, record.versionText) << c.text;
        EXPECT_EQ(L'\0', record.versionText[31]);
        EXPECT_EQ(c.number, record.versionNumber) << c.text;
    }
}

TEST(PatternVUIdRecord, VersionToNumberReadsDigitsWithoutDots) {
    struct Case {
        const wchar_t* text;
        int32_t number;
    };
    // Dots are skipped, leading blanks and one sign are accepted, and reading ends at the first
    // other character, so 12a3 gives 12. Values beyond int32_t are clamped: 99999.999.99 would be
    // 9999999999.
    const Case cases[] = {
        {L"", 0},         {L"1.2.3", 123},     {L"0.000.50", 50},  {L"  7.1", 71},
        {L"-1.0", -10},   {L"+4", 4},          {L"12a3", 12},      {L"abc", 0},
        {L"99999.999.99", 2147483647},         {L"-99999.999.99", INT32_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.number, PatternVersionToNumber(c.text)) << c.text;
    }
}

TEST(PatternVUIdRecord, NumberAndTextFormsAgreeOnTheNumberOnly) {
    PatternVUIdRecord fromNumber{};
    PatternVUIdRecord fromText{};
    // Filling from 0 writes 0.000.00 while parsing keeps the bare 0, so versions have to be
    // compared by number.
    FillPatternVUIdRecord(&fromNumber, 1, 0, L"x");
    ParsePatternVersionString(L"0", &fromText);
    EXPECT_EQ(fromNumber.versionNumber, fromText.versionNumber);
    EXPECT_STRNE(fromNumber.versionText, fromText.versionText);
}

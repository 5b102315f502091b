/*
 * Checks that kx::FormatWide takes wide text for both %s and %ws, returns the number of characters
 * written, and answers -1 for text it had to cut.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/WideFormat.h"

TEST(WideFormat, FollowsTheMicrosoftConventions) {
    wchar_t text[128];
    struct Case {
        std::wstring expected;
        int written;
    };
    ASSERT_EQ(9, kx::FormatWide(text, 128, L"%s and %ws", L"ab", L"cd"));
    EXPECT_STREQ(L"ab and cd", text);
    kx::FormatWide(text, 128, L"%02hd:%03lu|%#x|%d", static_cast<short>(7), 5ul, 255u, -3);
    EXPECT_STREQ(L"07:005|0xff|-3", text);
    kx::FormatWide(text, 128, L"%ws_%03lu.log", L"C:\\log\\kestrum", 12ul);
    EXPECT_STREQ(L"C:\\log\\kestrum_012.log", text);
}

TEST(WideFormat, TerminatesWhatItCuts) {
    wchar_t text[6];
    std::fill(std::begin(text), std::end(text), L'#');
    // Six places hold five characters and the terminator: eight or six characters are cut to
    // "abcde", while five fit and return 5.
    EXPECT_EQ(-1, kx::FormatWide(text, 6, L"%s", L"abcdefgh"));
    EXPECT_STREQ(L"abcde", text);
    // Exactly full: msvcrt leaves no room for the terminator, so it is a cut as well.
    EXPECT_EQ(-1, kx::FormatWide(text, 6, L"%s", L"abcdef"));
    EXPECT_STREQ(L"abcde", text);
    EXPECT_EQ(5, kx::FormatWide(text, 6, L"%s", L"abcde"));
    EXPECT_STREQ(L"abcde", text);
}

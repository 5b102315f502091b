#include <gtest/gtest.h>

#include <string>

#include "GuardedBuffer.h"
#include "common/BoundedWideString.h"
#include "common/WideFormat.h"

TEST(WideFormat, FollowsTheMicrosoftConventions) {
    wchar_t text[128];
    struct Case {
        std::wstring expected;
        int written;
    };
    // The count leaves out the terminator: 2 + 5 + 2 = 9.
    ASSERT_EQ(9, kx::FormatWide(text, 128, L"%s and %ws", L"ab", L"cd"));
    EXPECT_STREQ(L"ab and cd", text);
    kx::FormatWide(text, 128, L"%02hd:%03lu|%#x|%d", static_cast<short>(7), 5ul, 255u, -3);
    EXPECT_STREQ(L"07:005|0xff|-3", text);
    kx::FormatWide(text, 128, L"%ws_%03lu.log", L"C:\\log\\kestrum", 12ul);
    EXPECT_STREQ(L"C:\\log\\kestrum_012.log", text);
}

TEST(WideFormat, TerminatesWhatItCuts) {
    wchar_t text[6];
    // Filled with a visible character, so a missing terminator would not be hidden by a leftover
    // zero.
    std::fill(std::begin(text), std::end(text), L'#');
    EXPECT_EQ(-1, kx::FormatWide(text, 6, L"%s", L"abcdefgh"));
    EXPECT_STREQ(L"abcde", text);
    // Exactly full: msvcrt leaves no room for the terminator, so it is a cut as well.
    EXPECT_EQ(-1, kx::FormatWide(text, 6, L"%s", L"abcdef"));
    EXPECT_STREQ(L"abcde", text);
    EXPECT_EQ(5, kx::FormatWide(text, 6, L"%s", L"abcde"));
    EXPECT_STREQ(L"abcde", text);
}

TEST(FormattedText, HoldsTextsOfAnyLength) {
    kx::FormattedText text;
    ASSERT_TRUE(text.Format(L"%s=%03lu", L"index", 7ul));
    EXPECT_EQ(std::wstring(L"index=007"), std::wstring(text.Text(), text.Length()));
    // Longer than the local buffer: whole, on the heap.
    const std::wstring longText(5000, L'q');
    ASSERT_TRUE(text.Format(L"<%ws>", longText.c_str()));
    EXPECT_EQ(L"<" + longText + L">", std::wstring(text.Text(), text.Length()));
    EXPECT_EQ(L'\0', text.Text()[text.Length()]);
    // Exactly at the local buffer's edge.
    const std::wstring edge(1023, L'e');
    // 1023 characters and the terminator make 1024; the "!" in the next call goes one past that.
    ASSERT_TRUE(text.Format(L"%ws", edge.c_str()));
    EXPECT_EQ(edge, std::wstring(text.Text(), text.Length()));
    ASSERT_TRUE(text.Format(L"%ws!", edge.c_str()));
    EXPECT_EQ(edge + L"!", std::wstring(text.Text(), text.Length()));
    // A null format succeeds and gives an empty text, replacing the long one before it.
    ASSERT_TRUE(text.Format(nullptr));
    EXPECT_EQ(0u, text.Length());
    EXPECT_STREQ(L"", text.Text());
}

// A caller's string printed within its given length: "%.*s" with the precision the bounded
// helper gives. msvcrt's wide "%s" stops at the precision and reads nothing beyond it (the
// string ends at a no-access page), and the arguments after it stay in place; a length beyond
// what a precision can hold is brought within it.
TEST(WideFormat, APrecisionPrintsAStringWithinItsGivenLength) {
    GuardedBuffer unterminated = GuardedBuffer::Unterminated(L"caller");
    wchar_t text[64];
    kx::FormatWide(text, 64, L"[%.*s]|%d", WidePrecisionWithin(unterminated.Text(), 6),
                   unterminated.Text(), 7);
    EXPECT_STREQ(L"[caller]|7", text);
    kx::FormatWide(text, 64, L"[%.*s]|%d", WidePrecisionWithin(L"ab", 0x100000000ull), L"ab", 7);
    EXPECT_STREQ(L"[ab]|7", text);
}

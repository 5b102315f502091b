// The root folder and the pattern manager's folders below it.
#include <gtest/gtest.h>

#include <string>

#include "engine/operations/kestrum.h"
#include "engine/patternmgr/PatternFolders.h"

// The longest patterns path taken is 300 characters, counted with the added separator and
// "patterns\": a root of 290 gives 290 + 1 + 9 = 300 and passes, one of 291 gives 301 and is
// refused.
TEST(RootFolders, BelowTheRootWithOneSeparator) {
    struct Case {
        std::wstring root;
        bool accepted;
        std::wstring patterns;
    };
    const Case cases[] = {
        {L"C:\\A", true, L"C:\\A\\patterns\\"},
        {L"C:\\A\\", true, L"C:\\A\\patterns\\"},
        // An empty root unsets the folders, as before any root was set (not \patterns\ at
        // the root of the current drive).
        {L"", true, L""},
        {std::wstring(300, L'x'), false, L""},
        {std::wstring(301, L'x'), false, L""},
        {std::wstring(291, L'x'), false, L""},  // 291 + "\" + "patterns\" = 301
        {std::wstring(290, L'x'), true, std::wstring(290, L'x') + L"\\patterns\\"},
    };
    for (const Case& c : cases) {
        // Known folders are set before each case, so a refusal can be seen to leave them alone and
        // an empty root to clear them.
        setRootPath(L"C:\\before");
        EXPECT_EQ(c.accepted ? 0x20000000u : 0xE0210001u, KXWLIST_SetRootFolder(c.root.c_str()))
            << c.root.size();
        if (c.accepted && c.patterns.empty()) {
            EXPECT_STREQ(L"", g_wszPatternUpdateDir);
            EXPECT_STREQ(L"", g_wszCacheDir);
        }
        if (c.accepted) {
            EXPECT_EQ(c.patterns, g_wszPatternDir);
            if (!c.patterns.empty()) {
                // The 9 is the length of "patterns\": "C:\A\patterns\" has 14 characters, so the
                // base is the first 5, "C:\A\".
                const std::wstring base = c.patterns.substr(0, c.patterns.size() - 9);
                EXPECT_EQ(base + L"update\\", g_wszPatternUpdateDir);
                EXPECT_EQ(base + L"cache\\", g_wszCacheDir);
            }
        } else {
            EXPECT_STREQ(L"C:\\before\\patterns\\", g_wszPatternDir);  // unchanged
        }
    }
}

// The folders hold a real root first, so the empty strings below show a clearing and not just
// their initial state.
TEST(RootFolders, ANullRootUnsetsThemAsAnEmptyOne) {
    setRootPath(L"C:\\before");
    EXPECT_EQ(0x20000000u, KXWLIST_SetRootFolder(nullptr));
    EXPECT_STREQ(L"", g_wszPatternDir);
    EXPECT_STREQ(L"", g_wszPatternUpdateDir);
    EXPECT_STREQ(L"", g_wszCacheDir);
}

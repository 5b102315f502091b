#include "common/PathForms.h"

#include <gtest/gtest.h>

#include <string>

#include "common/ScopedSeam.h"

namespace {

struct ShortNameCase {
    const wchar_t* path;
    uint32_t expected;
};

TEST(IsLongFormPath, FindsOnlyTheShortNameForm) {
    const ShortNameCase cases[] = {
        {L"C:\\PROGRA~1\\x.exe", 0},       // 8 characters up to the digit
        {L"C:\\ABC~1\\x.exe", 0},          // 5 characters
        {L"C:\\AB~1\\x.exe", 1},           // 4: too short
        {L"C:\\PROGRAM~1\\x.exe", 1},      // 9: too long
        {L"C:\\PROGRA~12\\x.exe", 1},      // two digits
        {L"C:\\PROGRA~X\\x.exe", 1},       // no digit
        {L"C:\\dir\\LONGFI~1.EXE", 0},     // a dot after the digit
        {L"C:\\dir\\LONGFI~1", 0},         // the end after the digit
        {L"C:\\dir\\LONGFI~1x", 1},        // anything else after the digit
        {L"LONGFI~1.EXE", 1},              // no separator before the ~
        {L"C:\\a~1b\\LONGFI~1.EXE", 0},    // the first ~ does not count, a later one does
        {L"C:/PROGRA~1/x.exe", 1},         // only backslashes separate
        {L"C:\\Program Files\\x.exe", 1},
        {L"", 1},
        {nullptr, 1},
    };
    for (const ShortNameCase& c : cases) {
        EXPECT_EQ(IsLongFormPath(c.path), c.expected) << (c.path ? c.path : L"(null)");
    }
}

DWORD WINAPI AnswerLongForm(LPCWSTR, LPWSTR longPath, DWORD capacity) {
    const std::wstring answer = L"C:\\Program Files\\x.exe";
    if (capacity <= answer.size()) {
        return static_cast<DWORD>(answer.size() + 1);
    }
    answer.copy(longPath, answer.size());
    longPath[answer.size()] = L'\0';
    return static_cast<DWORD>(answer.size());
}

TEST(LongPathNameSeam, StandsInForTheSystemAndPutsItBack) {
    wchar_t buffer[260] = {};
    const GetLongPathNameFn system = g_pfnGetLongPathNameW.load();
    {
        ScopedSeam<std::atomic<GetLongPathNameFn>> seam(g_pfnGetLongPathNameW, &AnswerLongForm);
        EXPECT_EQ(CallGetLongPathNameW(L"C:\\PROGRA~1\\x.exe", buffer, 260), 22u);
        EXPECT_STREQ(buffer, L"C:\\Program Files\\x.exe");
    }
    EXPECT_EQ(g_pfnGetLongPathNameW.load(), system);
    // The system itself: a short name that does not exist under Wine fails.
    SetLastError(0);
    EXPECT_EQ(CallGetLongPathNameW(L"C:\\NOSUCH~1\\x.exe", buffer, 260), 0u);
}

}  // namespace

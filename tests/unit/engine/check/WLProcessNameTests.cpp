// The process name of an image path.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "engine/check/WLProcessName.h"

// Runs getWLProcessName over a table of image paths, each time into a buffer prefilled with a
// marker. A path without a separator, an empty one and a null one leave the marker; a trailing
// separator gives an empty name, and 300 characters are cut to 256.
TEST(ProcessName, FileNamePartOfTheImagePath) {
    struct Case {
        const wchar_t* path;
        std::wstring name;
    };
    const std::wstring longName(300, L'n');
    const std::wstring longPath = L"C:\\" + longName;
    const Case cases[] = {
        {L"C:\\dir/sub\\app.exe", L"app.exe"},
        {L"C:/tools/run.exe", L"run.exe"},
        {L"app.exe", L"(untouched)"},
        {L"", L"(untouched)"},
        {nullptr, L"(untouched)"},
        {L"C:\\dir\\", L""},
        {longPath.c_str(), longName.substr(0, 256)},
    };
    for (const Case& c : cases) {
        wchar_t name[kProcessNameChars + 8];
        std::wcscpy(name, L"(untouched)");
        getWLProcessName(c.path, name);
        EXPECT_EQ(c.name, name);
    }
}

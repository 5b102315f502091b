// The engine operations of the essential-file module: their answers and log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProcessLogCapture.h"
#include "engine/modules/efl/EFLIteratorEntry.h"
#include "engine/operations/kestrum.h"

namespace {

// Both outcomes return success, and the answer itself comes through the pointer: 4 for a listed
// path, 5 for one that is not. The capitals in KERNEL32.DLL don't prevent the match.
TEST(EFLOperations, CheckAnswersThroughTheVerdict) {
    ProcessLogCapture log(40);
    uint32_t answer = 0;
    EXPECT_EQ(0x20000000u, KXWLIST_CheckEFL(L"C:\\windows\\system32\\KERNEL32.DLL", &answer));
    EXPECT_EQ(4u, answer);
    const std::wstring found = log.LineOf(L"Path[C:\\windows\\system32\\KERNEL32.DLL] exist in EFL");
    EXPECT_NE(std::wstring::npos, found.find(L"[KXWLIST_CheckEFL]"));
    EXPECT_EQ(0x20000000u, KXWLIST_CheckEFL(L"C:\\windows\\notepad.exe", &answer));
    EXPECT_EQ(5u, answer);
    EXPECT_TRUE(log.HasMessage(L"Path[C:\\windows\\notepad.exe] doesn't exist in EFL"));
    EXPECT_EQ(0xE0000009u, KXWLIST_CheckEFL(nullptr, &answer));
    EXPECT_EQ(0xE0000009u, KXWLIST_CheckEFL(L"C:\\x", nullptr));
}

TEST(EFLOperations, IterationStartsTheModuleItself) {
    ProcessLogCapture log(40);
    std::vector<wchar_t> buffer(130, L'#');
    // The size is in bytes, 130 characters of two bytes. The 7 is a marker, so the later 0 in end
    // must have been written by the step.
    EFLIteratorEntry entry{reinterpret_cast<uintptr_t>(buffer.data()), 260, 7};
    // Never initialised: the step fails.
    EXPECT_EQ(0xE02100D0u, KXWLIST_EFL_IteratorFindNext(&entry));
    EXPECT_TRUE(log.HasMessage(L"EFL init fail"));
    EXPECT_EQ(0xE0000009u, KXWLIST_EFL_IteratorFindNext(nullptr));
    EXPECT_EQ(0x20000000u, KXWLIST_EFL_IteratorInit());
    EXPECT_TRUE(log.HasMessage(L"start KXWLIST_EFL_InitIterator"));
    EXPECT_EQ(0x20000000u, KXWLIST_EFL_IteratorFindNext(&entry));
    EXPECT_EQ(0u, entry.end);
    // The buffer was filled with #, so this comparison also needs the terminator written after the
    // name.
    EXPECT_EQ(L"c:\\boot\\en-us\\bootmgr.exe.mui", std::wstring(buffer.data()));
}

}  // namespace

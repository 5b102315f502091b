// The engine operations of the installed-software module: re-initialisation and the dump
// without a running module.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ProcessLogCapture.h"
#include "TestLogFiles.h"
#include "engine/operations/kestrum.h"
#include "engine/owner/CWListModules.h"

namespace {

// Runs the installed-software module's dump and re-initialisation through their exports. The dump
// is made in a scratch folder that is temporarily the current one, and the test then inspects the
// two files and the log.
TEST(USLOperations, DumpWithoutSetsWritesBothFilesEmpty) {
    ProcessLogCapture log(40);
    // Outside the DLL the module file is not found: the files go to the current folder.
    testlog::ScratchPlace place(L"usldump");
    wchar_t before[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryW(place.Folder().c_str()));
    for (const wchar_t* name : {L"USLInstallFolderList.txt", L"USLUnstallFolderList.txt"}) {
        // Old content is planted first, so an empty file afterwards proves that the dump replaced
        // it.
        std::ofstream stale(std::filesystem::path(place.Folder() + L"\\" + name));
        stale << "stale\r\n";
    }
    EXPECT_EQ(0x20000000u, KXWLIST_USL_DumpToFiles());
    for (const wchar_t* name : {L"USLInstallFolderList.txt", L"USLUnstallFolderList.txt"}) {
        const std::wstring path = place.Folder() + L"\\" + name;
        // A missing file fails here as well, because the invalid attribute value has every bit
        // set, the directory bit included.
        EXPECT_EQ(0u, GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
        std::ifstream dump(std::filesystem::path(path), std::ios::binary);
        ASSERT_TRUE(dump.good()) << testing::PrintToString(path);
        // End of file at the first byte means zero length, without even a line break.
        EXPECT_EQ(std::char_traits<char>::eof(), dump.peek());
    }
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    SetCurrentDirectoryW(before);
    EXPECT_TRUE(log.HasMessage(L"start KXWLIST_USL_DumpToFiles"));
    EXPECT_TRUE(log.HasMessage(L"start dumpToFile (USLInstallFolderList.txt)"));
    EXPECT_TRUE(log.HasMessage(L"end dumpToFile (USLUnstallFolderList.txt)"));
}

TEST(USLOperations, ReInitialisationAlwaysSucceeds) {
    ProcessLogCapture log(40);
    EXPECT_EQ(0x20000000u, KXWLIST_USL_ReInit());
    EXPECT_TRUE(log.HasMessage(L"start KXWLIST_USL_ReInit"));
    EXPECT_TRUE(log.HasMessage(L"start re_init USL"));
    EXPECT_TRUE(CWListModules::Acquire()->m_USL.IsInitialised());
    // Ends the engine again, since the re-initialisation left the module initialised in the shared
    // owner.
    EXPECT_EQ(0x20000000u, KXWLIST_DeInitEng(nullptr));
}

}  // namespace

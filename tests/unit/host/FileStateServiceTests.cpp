// The reference host's file-state query on real files: its SHA-1 size limit and its read
// failures, as the module's host call sees them.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "FileDigest.h"
#include "HostFixture.h"
#include "TestLogFiles.h"
#include "common/FileStatRecords.h"

namespace {

// Writes real files of a chosen length and asks the host for their state through the engine's
// interface call, so that status and record arrive as a module would get them. Each test creates
// its file in the fixture's scratch folder, sets a SHA-1 size limit or swaps the read function,
// and then queries the same path repeatedly, so that only the setting under test differs between
// answers.
class HostFileState : public HostTest {
protected:
    std::wstring MakeFile(const std::wstring& name, std::size_t bytes) {
        const std::wstring path = place.Folder() + L"\\" + name;
        const std::string content(bytes, 'f');
        HANDLE file =
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(file);
        return path;
    }
    // One file-state query; `result` gets the answer.
    int32_t Query(const std::wstring& path, uint32_t mask, FileStatQueryResult& result) {
        PyrxInterfacePtr handle = PYRXEngineHelper::PYRXQueryInterface(
            kPyrxFileServicesModule, kPyrxFileServicesSubModule);
        FileStatQueryInput input;
        std::memset(&input, 0, sizeof(input));
        input.path = path.c_str();
        input.mask = mask;
        // Cleared on each call, so that a size or digest checked afterwards cannot be left over
        // from an earlier query into the same record.
        std::memset(&result, 0, sizeof(result));
        uint32_t size = sizeof(result);
        return PYRXEngineHelper::PYRXCallFunc(handle.get(), fsc::kQueryFileStat, &input,
                                              sizeof(input), &result, &size);
    }

    testlog::ScratchPlace place{L"hostfile"};
};

// Replaces only the read, so a query gets past opening the file and fails while hashing.
BOOL WINAPI FailEveryRead(HANDLE, LPVOID, DWORD, LPDWORD read, LPOVERLAPPED) {
    *read = 0;
    SetLastError(ERROR_IO_DEVICE);
    return FALSE;
}

}  // namespace

TEST_F(HostFileState, FileAboveTheSha1LimitIsTooLargeUnlessTheMaskLiftsIt) {
    const std::wstring path = MakeFile(L"hundred.bin", 100);
    FileStatQueryResult result;
    host().SetMaxSha1Size(100);
    ASSERT_EQ(kPyrxHostSuccess, Query(path, fsc::kMaskSHA1, result));  // exactly the limit
    EXPECT_EQ(100u, result.size);

    // One byte below the file's length. Asking for MD5 as well does not get round the limit; only
    // the extra mask bit does.
    host().SetMaxSha1Size(99);
    EXPECT_EQ(kPyrxHostFileTooLarge, Query(path, fsc::kMaskSHA1, result));
    EXPECT_EQ(kPyrxHostFileTooLarge, Query(path, fsc::kMaskSHA1 | fsc::kMaskMD5, result));
    ASSERT_EQ(kPyrxHostSuccess,
              Query(path, fsc::kMaskSHA1 | fsc::kMaskNoSizeLimit, result));
    EXPECT_EQ(100u, result.size);
    uint8_t expected[20] = {};
    ASSERT_TRUE(refhost::DigestFile(path, CALG_SHA1, expected, sizeof(expected)));
    EXPECT_EQ(0, std::memcmp(expected, result.sha1, sizeof(expected)));
}

TEST_F(HostFileState, ReadFailureWhileHashingIsAFailure) {
    const std::wstring path = MakeFile(L"unreadable.bin", 10);
    FileStatQueryResult result;
    {
        refhost::ScopedFileRead failing(&FailEveryRead);
        EXPECT_EQ(kPyrxHostFailure, Query(path, fsc::kMaskSHA1, result));
    }
    // The normal read is back here, so this status comes from the path alone and differs from that
    // of a failed read.
    EXPECT_EQ(kPyrxHostCannotOpenFile, Query(path + L".missing", fsc::kMaskSHA1, result));
    EXPECT_EQ(kPyrxHostSuccess, Query(path, fsc::kMaskSHA1, result));
}

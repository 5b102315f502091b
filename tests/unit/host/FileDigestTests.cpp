// The reference host's file digests: whole files only.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "FileDigest.h"
#include "TestLogFiles.h"

namespace {

// "abc" and its SHA-1.
const uint8_t kAbcSha1[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                              0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};

std::wstring WriteFileOf(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return path;
}

// Reads the first piece of a file, then fails as a device that goes away does.
int g_reads = 0;
BOOL WINAPI FailAfterFirstRead(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read,
                               LPOVERLAPPED overlapped) {
    if (g_reads++ == 0) {
        return ReadFile(file, buffer, size < 16 ? size : 16, read, overlapped);
    }
    SetLastError(ERROR_DEV_NOT_EXIST);
    return FALSE;
}

}  // namespace

TEST(FileDigest, WholeFileOrNothing) {
    testlog::ScratchPlace place(L"digest");
    const std::wstring path = WriteFileOf(place.Folder() + L"\\abc.bin", "abc");
    uint8_t digest[20] = {};
    uint64_t size = 0;
    ASSERT_TRUE(refhost::DigestFile(path, CALG_SHA1, digest, sizeof(digest), &size));
    EXPECT_EQ(0, std::memcmp(kAbcSha1, digest, sizeof(digest)));
    EXPECT_EQ(3u, size);

    // A read that fails after part of the file: no digest, nothing written.
    const std::wstring longer = WriteFileOf(place.Folder() + L"\\long.bin", std::string(100, 'x'));
    g_reads = 0;
    std::memset(digest, 0x5A, sizeof(digest));
    size = 77;
    {
        refhost::ScopedFileRead failing(&FailAfterFirstRead);
        EXPECT_FALSE(refhost::DigestFile(longer, CALG_SHA1, digest, sizeof(digest), &size));
    }
    EXPECT_EQ(2, g_reads);
    EXPECT_EQ(77u, size);
    EXPECT_EQ(std::vector<uint8_t>(20, 0x5A), std::vector<uint8_t>(digest, digest + 20));
    // The seam is gone with its scope.
    EXPECT_TRUE(refhost::DigestFile(longer, CALG_SHA1, digest, sizeof(digest), &size));
    EXPECT_EQ(100u, size);
    EXPECT_FALSE(refhost::DigestFile(place.Folder() + L"\\missing", CALG_SHA1, digest, 20));
}

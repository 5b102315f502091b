// Process impersonation seen through the thread token, and the file-access test.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "ProcessLogCapture.h"
#include "ThreadToken.h"
#include "common/CommonUtility.h"
#include "common/UniqueHandle.h"

namespace {

using testtoken::ThreadImpersonates;

// Counts the handles of the whole process, so a comparison holds only while no other thread opens
// or closes any.
DWORD HandleCount() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

// The process id at the end keeps runs at the same time from sharing a file.
std::wstring TempPath(const wchar_t* name) {
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name + std::to_wstring(GetCurrentProcessId());
}

}  // namespace

TEST(ImpersonateAsProcess, OwnProcessImpersonatesUntilReverted) {
    ProcessLogCapture log;
    ASSERT_FALSE(ThreadImpersonates());
    // Taken after the log capture exists, so that the capture's own handles are not counted as a
    // difference.
    const DWORD handlesBefore = HandleCount();
    ASSERT_TRUE(ImpersonateAsProcess(GetCurrentProcessId()));
    EXPECT_TRUE(ThreadImpersonates());
    EXPECT_EQ(handlesBefore, HandleCount());  // process, token and duplicate all closed
    ASSERT_TRUE(RevertToSelf());
    EXPECT_FALSE(ThreadImpersonates());
    EXPECT_TRUE(log.HasMessage(L"Impersonate Succeed."));
}

TEST(ImpersonateAsProcess, ImpersonationBelongsToTheCallingThreadOnly) {
    ASSERT_TRUE(ImpersonateAsProcess(GetCurrentProcessId()));
    // Starts as true, so the check below fails if the other thread never stored its answer.
    bool otherImpersonates = true;
    // A new thread starts with the process token even when its creator impersonates. The lambda
    // captures nothing, so it can serve as the thread function and gets the result's address as
    // its argument.
    HANDLE other = CreateThread(
        nullptr, 0,
        [](void* result) -> DWORD {
            *static_cast<bool*>(result) = ThreadImpersonates();
            return 0;
        },
        &otherImpersonates, 0, nullptr);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(other, 10000));
    CloseHandle(other);
    EXPECT_FALSE(otherImpersonates);
    EXPECT_TRUE(ThreadImpersonates());
    // The token stays on the thread until reverted and would carry over into the next test.
    RevertToSelf();
}

TEST(ImpersonateAsProcess, MissingProcessFailsAndChangesNothing) {
    ProcessLogCapture log;
    const DWORD handlesBefore = HandleCount();
    for (uint32_t processId : {0u, 4u, 0xFFFFFFF0u}) {
        EXPECT_FALSE(ImpersonateAsProcess(processId)) << processId;
        EXPECT_FALSE(ThreadImpersonates()) << processId;
    }
    EXPECT_EQ(handlesBefore, HandleCount());
    // 87 is ERROR_INVALID_PARAMETER, which OpenProcess gives for process id 0.
    EXPECT_TRUE(log.HasMessage(L"OpenProcess() failed, GetLastError() = 87"));
}

TEST(IsFileExist, AnswersByWhetherTheFileCanBeOpened) {
    const std::wstring file = TempPath(L"kx_isfile_");
    const std::wstring locked = TempPath(L"kx_isfile_locked_");
    const std::wstring folder = TempPath(L"kx_isfile_dir_");
    {
        // The inner block closes this handle before the checks, so the plain file is held by
        // nobody.
        UniqueHandle created(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(created);
    }
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    // Held open by another opener that shares nothing.
    UniqueHandle holder(CreateFileW(locked.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder);

    struct Case {
        const wchar_t* what;
        const wchar_t* path;
        BOOL expected;
    };
    const std::wstring missing = file + L".missing";
    // A file that another opener holds without sharing still counts as existing, whereas a
    // directory does not. An empty or null path answers FALSE.
    const Case cases[] = {
        {L"file", file.c_str(), TRUE},
        {L"file held open without sharing", locked.c_str(), TRUE},
        {L"directory", folder.c_str(), FALSE},
        {L"missing path", missing.c_str(), FALSE},
        {L"empty path", L"", FALSE},
        {L"no path", nullptr, FALSE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, IsFileExist(c.path)) << std::string(c.what, c.what + wcslen(c.what));
    }
    // The test did not disturb the holder: it still has the file to itself.
    UniqueHandle second(CreateFileW(locked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // This open has to fail: it would succeed only if the holder had lost its exclusive hold
    // during the checks.
    EXPECT_FALSE(second);

    // The hold is given up first, because DeleteFileW fails on a file that is open without delete
    // sharing.
    holder = UniqueHandle();
    DeleteFileW(file.c_str());
    DeleteFileW(locked.c_str());
    RemoveDirectoryW(folder.c_str());
}

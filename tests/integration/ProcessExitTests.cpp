// The process ends while host threads log: the module's detach at process exit waits for no
// lock that an ended thread may have held, so the process ends. Each run is a child process
// (kxexit_child.exe) that ExitProcess ends while eight threads log at level 40; a watchdog ends
// a child that hangs, and the test fails.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "TestLogFiles.h"
#include "common/UniqueHandle.h"

namespace {

constexpr const wchar_t* kWLKey = L"SOFTWARE\\Zentrova\\WL";
constexpr DWORD kWatchdogMs = 20000;
constexpr DWORD kChildExitCode = 42;

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// Runs the child; its exit code, or a failure when it did not end within the watchdog's time.
::testing::AssertionResult RunChild(int threads, int milliseconds, DWORD& exitCode) {
    std::wstring command = L"\"" + ProgramFolder() + L"kxexit_child.exe\" " +
                           std::to_wstring(threads) + L" " + std::to_wstring(milliseconds) +
                           L" " + std::to_wstring(kChildExitCode);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return ::testing::AssertionFailure() << "CreateProcessW failed: " << GetLastError();
    }
    const UniqueHandle child(process.hProcess);
    const UniqueHandle mainThread(process.hThread);
    if (WaitForSingleObject(child.Get(), kWatchdogMs) != WAIT_OBJECT_0) {
        TerminateProcess(child.Get(), 1);
        WaitForSingleObject(child.Get(), kWatchdogMs);
        return ::testing::AssertionFailure()
               << "the child did not end within " << kWatchdogMs << " ms of its ExitProcess";
    }
    GetExitCodeProcess(child.Get(), &exitCode);
    return ::testing::AssertionSuccess();
}

std::vector<std::wstring> LogFilesIn(const std::wstring& folder) {
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"\\kestrum_*.log").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            files.push_back(folder + L"\\" + found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return files;
}

class ProcessExit : public ::testing::Test {
protected:
    void SetUp() override {
        ClearValues();
        testlog::SetDword(kWLKey, L"DebugLogFlags", 40);
        testlog::SetString(kWLKey, L"WLLogFolder", place.Folder());
    }
    void TearDown() override { ClearValues(); }
    static void ClearValues() {
        for (const wchar_t* name : {L"DebugLogFlags", L"WLLogFolder", L"NextIndex", L"LastError"}) {
            testlog::DeleteValue(kWLKey, name);
        }
    }

    testlog::ScratchPlace place{L"exit"};
};

}  // namespace

TEST_F(ProcessExit, EndsWhileEightThreadsLogEveryTime) {
    constexpr int kRuns = 5;
    for (int run = 0; run < kRuns; ++run) {
        DWORD exitCode = 0;
        ASSERT_TRUE(RunChild(8, 150, exitCode)) << "run " << run;
        EXPECT_EQ(kChildExitCode, exitCode) << "run " << run;
    }
    // Every run logged from its threads into a file of its own, and none wrote the closing
    // line that an unload writes: the ending process writes nothing more.
    const std::vector<std::wstring> files = LogFilesIn(place.Folder());
    EXPECT_EQ(static_cast<std::size_t>(kRuns), files.size());
    for (const std::wstring& file : files) {
        int threadLines = 0;
        bool closingLine = false;
        for (const std::wstring& line : testlog::ReadLogLines(file)) {
            threadLines += testlog::MessageOf(line) == L"start KXWLIST_GetModuleEnable";
            closingLine = closingLine || line.find(L"Turn OFF logging") != std::wstring::npos;
        }
        EXPECT_GT(threadLines, 8) << testing::PrintToString(file);
        EXPECT_FALSE(closingLine) << testing::PrintToString(file);
    }
}

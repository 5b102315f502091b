// The debug log writer: settings, file format, rotation, re-creation and failure paths. Each
// test runs its own writer on a registry key and a folder of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "LockTestThread.h"
#include "TestLogFiles.h"
#include "ThreadToken.h"
#include "common/CommonUtility.h"
#include "common/DebugLogFileWriter.h"
#include "common/WideFormat.h"

using testlog::ScratchPlace;
using testtoken::ThreadImpersonates;
using testtoken::ThreadTokenId;

namespace {

constexpr const wchar_t* kModule = L"kxwtest";

class LogWriter : public ::testing::Test {
protected:
    static std::wstring TestTag() {
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        return std::wstring(name, name + strlen(name));
    }

    void SetFolder(const std::wstring& folder) {
        testlog::SetString(place.Key(), L"WLLogFolder", folder);
    }
    void Start(DebugLogFileWriter& writer) {
        writer.StartLog(nullptr, kModule, place.Key().c_str(), L"WLLogFolder");
    }
    std::wstring FileOf(uint32_t index) const {
        wchar_t name[32];
        kx::FormatWide(name, 32, L"_%03u.log", index);
        return place.Folder() + L"\\" + kModule + name;
    }
    int64_t NextIndex() const { return testlog::GetDword(place.Key(), L"NextIndex"); }

    ScratchPlace place{TestTag()};
};

void Write(DebugLogFileWriter& writer, uint32_t level, int line, const wchar_t* function,
           const wchar_t* file, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    writer.WriteLogV(level, line, function, file, format, args);
    va_end(args);
}

// Threads that each write lines "thread <t> line <i> <payload>" (line number i) through
// `writeLines(t)`; joined when the object ends.
class WriterThreads {
public:
    template <typename Body>
    WriterThreads(int count, Body writeLines) {
        for (int t = 0; t < count; ++t) {
            m_threads.emplace_back(writeLines, t);
        }
    }
    ~WriterThreads() { Join(); }
    void Join() {
        for (std::thread& thread : m_threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

private:
    std::vector<std::thread> m_threads;
};

void WriteThreadLine(DebugLogFileWriter& writer, int thread, int line, const wchar_t* payload) {
    Write(writer, 40, line, L"T::Run", L"t.cpp", L"thread %d line %d %ws", thread, line, payload);
}

const std::wregex kPrefix(LR"(^\d\d:\d\d:\d\d\.\d{3}\t\d{4,}:\d{4,}\t)");

}  // namespace

TEST(LogLevelTable, NamesEveryLevelByTheFirstRowAtOrAboveIt) {
    struct Case {
        uint32_t level;
        const wchar_t* letter;
        const wchar_t* name;
    };
    const Case cases[] = {{0, L"F", L"Critical"}, {10, L"F", L"Critical"}, {11, L"E", L"Error"},
                          {20, L"E", L"Error"},   {30, L"W", L"Alert"},    {40, L"D", L"Debug"},
                          {41, L"D", L"Trace"},   {42, L"D", L"Trace"},    {50, L"I", L"Data"},
                          {60, L"I", L"Data"},    {200, L"I", L"Data"},    {0xFFFFFFFF, L"I", L"Data"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(c.letter, LookUpLogLevel(c.level).letter) << c.level;
        EXPECT_STREQ(c.name, LookUpLogLevel(c.level).name) << c.level;
    }
}

TEST(LogFileNamePart, TakesThePartBehindTheLastSeparator) {
    EXPECT_EQ(nullptr, GetFileNamePart(nullptr));
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"src/engine/CWListAPI.cpp", L"CWListAPI.cpp"},
        {L"C:\\a\\b.cpp", L"b.cpp"},
        {L"a\\b/c.cpp", L"c.cpp"},
        {L"plain.cpp", L"plain.cpp"},
        {L"\\root.cpp", L"\\root.cpp"},
        {L"dir\\", L""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.second, GetFileNamePart(c.first)) << c.first;
    }
}

TEST(LogModuleBaseName, CutsFoldersAndTheLastExtension) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"Z:\\build\\bin\\kestrum.dll", L"kestrum"},
        {L"C:\\Program Files\\QUARN\\KESTRUM.DLL", L"KESTRUM"},
        {L"C:\\a.b\\kestrum", L"kestrum"},
        {L"C:/x/kestrum.v2.dll", L"kestrum.v2"},
        {L"kxvelm.dll", L"kxvelm"},
        {L"\\kestrum.dll", L"\\kestrum"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, LogModuleBaseName(c.first)) << c.first;
    }
}

TEST(LogSystemErrorText, NumberThenTheSystemTextWithoutItsLineBreak) {
    std::wstring text;
    FormatSystemErrorText(ERROR_FILE_NOT_FOUND, text);
    ASSERT_GT(text.size(), 4u);
    EXPECT_EQ(L"(2) ", text.substr(0, 4));
    EXPECT_GE(text.back(), L' ');
    // A code without a system text keeps the space after the number.
    FormatSystemErrorText(0xDEADBEEF, text);
    EXPECT_EQ(L"(3735928559) ", text);
}

TEST(LogZoneOffset, UsesTheBiasAloneWithItsSignTurned) {
    struct Case {
        LONG bias;
        LONG daylightBias;
        wchar_t sign;
        short hours;
        short minutes;
    };
    const Case cases[] = {{0, 0, L'-', 0, 0},      {-480, 0, L'+', 8, 0},   {300, -60, L'-', 5, 0},
                          {-330, 0, L'+', 5, 30},  {1500, 0, L'-', 1, 0},   {-60, -60, L'+', 1, 0}};
    for (const Case& c : cases) {
        TIME_ZONE_INFORMATION zone{};
        zone.Bias = c.bias;
        zone.DaylightBias = c.daylightBias;
        wchar_t sign = 0;
        short hours = -1;
        short minutes = -1;
        ComputeLogZoneOffset(&zone, sign, hours, minutes);
        EXPECT_EQ(c.sign, sign) << c.bias;
        EXPECT_EQ(c.hours, hours) << c.bias;
        EXPECT_EQ(c.minutes, minutes) << c.bias;
    }
    wchar_t sign = 0;
    short hours = -1;
    short minutes = -1;
    ComputeLogZoneOffset(nullptr, sign, hours, minutes);
    EXPECT_EQ(L'+', sign);
    EXPECT_EQ(0, hours);
    EXPECT_EQ(0, minutes);
}

// Run by ctest once per zone, with TZ and the expected offset set (see tests/CMakeLists.txt).
TEST(LogZoneHeader, DISABLED_ShowsTheProcessZone) {
    const char* zone = getenv("KX_EXPECT_UTC_OFFSET");
    ASSERT_NE(nullptr, zone) << "run with TZ and KX_EXPECT_UTC_OFFSET";
    ScratchPlace place(L"zone");
    testlog::SetString(place.Key(), L"WLLogFolder", place.Folder());
    testlog::SetDword(place.Key(), L"DebugLogFlags", 40);
    {
        DebugLogFileWriter writer;
        writer.StartLog(nullptr, kModule, place.Key().c_str(), L"WLLogFolder");
    }
    const auto lines = testlog::ReadLogLines(place.Folder() + L"\\kxwtest_000.log");
    ASSERT_FALSE(lines.empty());
    const std::wstring message = testlog::MessageOf(lines[0]);
    const std::wstring expected(zone, zone + strlen(zone));
    ASSERT_GE(message.size(), expected.size());
    EXPECT_EQ(expected, message.substr(message.size() - expected.size())) << message;
}

TEST_F(LogWriter, StartsAFileWithMarkHeaderBannerAndVersion) {
    SetFolder(place.Folder());
    testlog::SetDword(place.Key(), L"DebugLogFlags", 40);
    DebugLogFileWriter writer;
    Start(writer);
    EXPECT_EQ(1u, writer.g_logOn.load());
    EXPECT_EQ(40u, writer.g_logLevel.load());
    EXPECT_TRUE(writer.IsLevelEnabled(0));
    EXPECT_TRUE(writer.IsLevelEnabled(40));
    EXPECT_FALSE(writer.IsLevelEnabled(41));
    EXPECT_EQ(FileOf(0), writer.LogFileName());
    // "NextIndex" names the file after the one being written.
    EXPECT_EQ(1, NextIndex());

    const std::vector<uint8_t> bytes = testlog::ReadBytes(FileOf(0));
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(0xFF, bytes[0]);
    EXPECT_EQ(0xFE, bytes[1]);

    Write(writer, 40, 321, L"CWListAPI::CheckFile", L"CWListAPI.cpp", L"%s|%ws|%hd|%03lu|%d",
          L"wide", L"also", static_cast<short>(-2), 7ul, 12);
    Write(writer, 200, 9, nullptr, nullptr, L"x");
    Write(writer, 20, 5, L"F::G", L"g.cpp", nullptr);

    const auto lines = testlog::ReadLogLines(FileOf(0));
    ASSERT_EQ(6u, lines.size());
    const std::wregex header(
        LR"(^\d\d:\d\d:\d\d\.\d{3}\t\d{4,}:\d{4,}\tF\t\[DebugLogFileWriter::OpenLogFile\]: )"
        LR"(\d{4}/\d\d/\d\d UTC[+-]\d\d:\d\d\t\[DebugLogFileWriter\.cpp\(\d+\)\]$)");
    EXPECT_TRUE(std::regex_match(lines[0], header)) << lines[0];
    const std::wregex banner(
        LR"(^.*\tF\t\[DebugLogFileWriter::ResumeLogWithLevel\]:  -\+-\+-\+  kxwtest,)"
        LR"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Turn ON logging with level 40\(Debug\) -\+-\+-\+ )"
        LR"(\t\[DebugLogFileWriter\.cpp\(\d+\)\]$)");
    EXPECT_TRUE(std::regex_match(lines[1], banner)) << lines[1];
    EXPECT_EQ(L"Module Version: 1.0.1", testlog::MessageOf(lines[2]));

    const std::wstring pidTid = [] {
        wchar_t text[32];
        kx::FormatWide(text, 32, L"\t%04lu:%04lu\t", GetCurrentProcessId(), GetCurrentThreadId());
        return std::wstring(text);
    }();
    EXPECT_TRUE(std::regex_search(lines[3], kPrefix)) << lines[3];
    EXPECT_EQ(12u, lines[3].find(pidTid)) << lines[3];
    const std::wstring tail3 = pidTid + L"D\t[CWListAPI::CheckFile]: wide|also|-2|007|12\t[CWListAPI.cpp(321)]";
    EXPECT_EQ(tail3, lines[3].substr(12)) << lines[3];
    EXPECT_EQ(pidTid + L"I\t[n/a]: x\t[n/a(9)]", lines[4].substr(12));
    EXPECT_EQ(pidTid + L"E\t[F::G]: \t[g.cpp(5)]", lines[5].substr(12));

    writer.StopLog();
    EXPECT_EQ(0u, writer.g_logOn.load());
    const auto closed = testlog::ReadLogLines(FileOf(0));
    ASSERT_EQ(7u, closed.size());
    const std::wregex off(
        LR"(^.*\tF\t\[DebugLogFileWriter::StopLog\]:  -\+-\+-\+  kxwtest,)"
        LR"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Turn OFF logging -\+-\+-\+ \t\[DebugLogFileWriter\.cpp\(\d+\)\]$)");
    EXPECT_TRUE(std::regex_match(closed[6], off)) << closed[6];
    EXPECT_EQ(1, NextIndex());
    // Nothing is written once off.
    Write(writer, 0, 1, L"F", L"f.cpp", L"late");
    EXPECT_EQ(7u, testlog::ReadLogLines(FileOf(0)).size());
}

TEST_F(LogWriter, LevelZeroFlagLogsOnlyLevelZero) {
    SetFolder(place.Folder());
    testlog::SetDword(place.Key(), L"DebugLogFlags", 0);
    DebugLogFileWriter writer;
    Start(writer);
    EXPECT_TRUE(writer.IsLevelEnabled(0));
    EXPECT_FALSE(writer.IsLevelEnabled(1));
    const auto lines = testlog::ReadLogLines(FileOf(0));
    ASSERT_EQ(3u, lines.size());
    EXPECT_NE(std::wstring::npos, lines[1].find(L"Turn ON logging with level 0(Critical)"));
}

TEST_F(LogWriter, BringsFileCountIntoRangeAndNextIndexBelowIt) {
    struct Case {
        int64_t fileCount;  // -1: absent
        int64_t nextIndex;  // -1: absent
        uint32_t count;
        uint32_t index;
    };
    const Case cases[] = {{-1, -1, 100, 0}, {0, 3, 10, 3},     {5, 9, 10, 9},
                          {5, 10, 10, 0},   {5000, 999, 1000, 999}, {10, 150, 10, 0},
                          {37, 36, 37, 36}, {1000, 1000, 1000, 0},  {-1, 150, 100, 0},
                          {-1, 99, 100, 99}};
    for (const Case& c : cases) {
        testlog::DeleteValue(place.Key(), L"FileCount");
        testlog::DeleteValue(place.Key(), L"NextIndex");
        if (c.fileCount >= 0) {
            testlog::SetDword(place.Key(), L"FileCount", static_cast<uint32_t>(c.fileCount));
        }
        if (c.nextIndex >= 0) {
            testlog::SetDword(place.Key(), L"NextIndex", static_cast<uint32_t>(c.nextIndex));
        }
        DebugLogFileWriter writer;
        Start(writer);
        EXPECT_EQ(c.count, writer.FileCount()) << c.fileCount << " " << c.nextIndex;
        EXPECT_EQ(c.index, writer.FileIndex()) << c.fileCount << " " << c.nextIndex;
        EXPECT_EQ(0u, writer.g_logOn.load());
    }
}

TEST_F(LogWriter, NumbersOfAnotherSizeOrTypeCountAsAbsent) {
    // An 8-byte value, a 2-byte value and strings: none is a 32-bit number ("4" is not 0x34).
    const uint64_t wide = 20;
    const uint16_t narrow = 20;
    testlog::SetValue(place.Key(), L"FileCount", REG_QWORD, &wide, sizeof(wide));
    testlog::SetValue(place.Key(), L"NextIndex", REG_DWORD, &narrow, sizeof(narrow));
    testlog::SetString(place.Key(), L"DebugLogFlags", L"4");
    SetFolder(place.Folder());
    DebugLogFileWriter writer;
    Start(writer);
    EXPECT_EQ(100u, writer.FileCount());
    EXPECT_EQ(0u, writer.FileIndex());
    EXPECT_EQ(0u, writer.g_logOn.load());
    EXPECT_FALSE(testlog::FileExists(FileOf(0)));
    // A string file count is no file count either.
    testlog::SetString(place.Key(), L"FileCount", L"20");
    DebugLogFileWriter again;
    Start(again);
    EXPECT_EQ(100u, again.FileCount());
}

TEST_F(LogWriter, AbsentFlagCreatesNoFileUntilTurnedOn) {
    SetFolder(place.Folder());
    testlog::SetDword(place.Key(), L"NextIndex", 3);
    DebugLogFileWriter writer;
    Start(writer);
    EXPECT_EQ(0u, writer.g_logOn.load());
    EXPECT_EQ(place.Folder() + L"\\kxwtest", writer.PathPrefix());
    EXPECT_FALSE(testlog::FileExists(FileOf(3)));
    // Stopping while off touches nothing in the registry.
    writer.StopLog();
    EXPECT_EQ(3, NextIndex());

    writer.ResumeLogWithLevel(40);
    EXPECT_TRUE(writer.IsLevelEnabled(40));
    EXPECT_TRUE(testlog::FileExists(FileOf(3)));
    EXPECT_EQ(4, NextIndex());
    EXPECT_NE(std::wstring::npos,
              testlog::ReadLogLines(FileOf(3))[1].find(L"Turn ON logging with level 40(Debug)"));
}

TEST_F(LogWriter, FolderValueRules) {
    // One trailing backslash is dropped; missing levels are created.
    const std::wstring nested = place.Folder() + L"\\a\\b\\c";
    SetFolder(nested + L"\\");
    {
        DebugLogFileWriter writer;
        Start(writer);
        EXPECT_EQ(nested + L"\\kxwtest", writer.PathPrefix());
        const DWORD attributes = GetFileAttributesW(nested.c_str());
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
        EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    // A value longer than the first read buffer, taken up to its first null character.
    {
        std::wstring value = place.Folder() + L"\\long";
        value.push_back(L'\0');
        value.append(600, L'x');
        testlog::SetValue(place.Key(), L"WLLogFolder", REG_SZ, value.data(),
                          static_cast<DWORD>(value.size() * sizeof(wchar_t)));
        DebugLogFileWriter writer;
        Start(writer);
        EXPECT_EQ(place.Folder() + L"\\long\\kxwtest", writer.PathPrefix());
    }
    // A value naming a file: the "log" folder beside the module (the test program).
    {
        const std::wstring file = place.Folder() + L"\\plain.txt";
        CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        SetFolder(file);
        wchar_t program[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, program, MAX_PATH);
        std::wstring folder(program);
        folder.resize(folder.rfind(L'\\'));
        DebugLogFileWriter writer;
        writer.StartLog(GetModuleHandleW(nullptr), L"kxwdefault", place.Key().c_str(),
                        L"WLLogFolder");
        EXPECT_EQ(folder + L"\\log\\kxwdefault", writer.PathPrefix());
    }
    // No folder value name: the default as well.
    {
        DebugLogFileWriter writer;
        writer.StartLog(GetModuleHandleW(nullptr), L"kxwdefault", place.Key().c_str(), nullptr);
        EXPECT_NE(std::wstring::npos, writer.PathPrefix().find(L"\\log\\kxwdefault"));
    }
}

TEST_F(LogWriter, AncestorThatIsAFileStopsWithLastError) {
    const std::wstring file = place.Folder() + L"\\blocker";
    CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    SetFolder(file + L"\\sub");
    testlog::SetDword(place.Key(), L"DebugLogFlags", 40);
    DebugLogFileWriter writer;
    Start(writer);
    EXPECT_EQ(0u, writer.g_logOn.load());
    const std::wstring lastError = testlog::GetString(place.Key(), L"LastError");
    EXPECT_EQ(writer.LastErrorText(), lastError);
    const std::wregex text(LR"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )" +
                           std::regex_replace(file, std::wregex(LR"(\\)"), LR"(\\)") +
                           LR"(\\sub create folder fail or non-directory file with same name as )"
                           LR"(ancestor folder, error=\[\(\d+\) ?.*\], file=\[\]$)");
    EXPECT_TRUE(std::regex_match(lastError, text)) << lastError;
}

TEST_F(LogWriter, FileThatCannotBeCreatedStopsAndIsTriedAgainNextStart) {
    SetFolder(place.Folder());
    testlog::SetDword(place.Key(), L"DebugLogFlags", 40);
    testlog::SetDword(place.Key(), L"NextIndex", 4);
    // A folder of the log file's name.
    ASSERT_TRUE(CreateDirectoryW(FileOf(4).c_str(), nullptr));
    DebugLogFileWriter writer;
    Start(writer);
    EXPECT_EQ(0u, writer.g_logOn.load());
    const std::wstring lastError = testlog::GetString(place.Key(), L"LastError");
    const std::wregex text(LR"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Cannot open file, error=\[\(\d+\).*\], file=\[.*\\kxwtest_004\.log\]$)");
    EXPECT_TRUE(std::regex_match(lastError, text)) << lastError;
    EXPECT_EQ(4, NextIndex());
}

TEST(LogWriterUnprepared, ResumeWithoutStartRecordsOnlyInMemory) {
    DebugLogFileWriter writer;
    writer.ResumeLogWithLevel(40);
    EXPECT_EQ(0u, writer.g_logOn.load());
    EXPECT_NE(std::wstring::npos, writer.LastErrorText().find(L" Prior call of StartLog() fail, file=[]"));
    // A module that is not in the list gets no log at all.
    DebugLogFileWriter other;
    other.StartLogForModule(GetModuleHandleW(nullptr));
    EXPECT_TRUE(other.PathPrefix().empty());
    other.ResumeLogWithLevel(40);
    EXPECT_EQ(0u, other.g_logOn.load());
}

TEST_F(LogWriter, TurningOnAgainKeepsThisProcessesLines) {
    SetFolder(place.Folder());
    testlog::SetDword(place.Key(), L"DebugLogFlags", 40);
    DebugLogFileWriter writer;
    Start(writer);
    Write(writer, 40, 1, L"A::A", L"a.cpp", L"first");
    // A new level while the file is open: same file, banner appended, new level at once.
    writer.ResumeLogWithLevel(20);
    EXPECT_FALSE(writer.IsLevelEnabled(40));
    EXPECT_TRUE(writer.IsLevelEnabled(20));
    auto lines = testlog::ReadLogLines(FileOf(0));
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ(L"first", testlog::MessageOf(lines[3]));
    EXPECT_NE(std::wstring::npos, lines[4].find(L"Turn ON logging with level 20(Error)"));
    EXPECT_EQ(L"Module Version: 1.0.1", testlog::MessageOf(lines[5]));
    EXPECT_EQ(1, NextIndex());

    // Off, then on again: the next index, the old file left whole.
    writer.StopLog();
    EXPECT_EQ(1, NextIndex());
    writer.ResumeLogWithLevel(40);
    EXPECT_EQ(FileOf(1), writer.LogFileName());
    EXPECT_EQ(2, NextIndex());
    lines = testlog::ReadLogLines(FileOf(0));
    ASSERT_EQ(7u, lines.size());
    EXPECT_EQ(L"first", testlog::MessageOf(lines[3]));
    EXPECT_NE(std::wstring::npos, lines[6].find(L"Turn OFF logging"));
    EXPECT_EQ(3u, testlog::ReadLogLines(FileOf(1)).size());
}

TEST_F(LogWriter, FileRenamedAwayIsCreatedAgain) {
    SetFolder(place.Folder());
    testlog::SetDword(place.Key(), L"DebugLogFlags", 40);
    DebugLogFileWriter writer;
    Start(writer);
    Write(writer, 40, 1, L"A::A", L"a.cpp", L"before");
    const std::wstring moved = place.Folder() + L"\\moved.log";
    ASSERT_TRUE(MoveFileExW(FileOf(0).c_str(), moved.c_str(), 0));
    Write(writer, 40, 2, L"A::A", L"a.cpp", L"after");
    EXPECT_EQ(1u, writer.g_logOn.load());
    const auto lines = testlog::ReadLogLines(FileOf(0));
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::wstring::npos, lines[0].find(L"[DebugLogFileWriter::OpenLogFile]: "));
    EXPECT_EQ(L"after", testlog::MessageOf(lines[1]));
    EXPECT_EQ(L"before", testlog::MessageOf(testlog::ReadLogLines(moved).back()));
    EXPECT_EQ(1, NextIndex());
}

TEST_F(LogWriter, RotatesAtTenMebibytesAndWrapsToIndexZero) {
    SetFolder(place.Folder());
    testlog::SetDword(place.Key(), L"DebugLogFlags", 40);
    testlog::SetDword(place.Key(), L"FileCount", 10);
    testlog::SetDword(place.Key(), L"NextIndex", 9);
    // An older file at index 0 is replaced.
    {
        HANDLE old = CreateFileW(FileOf(0).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                 nullptr);
        DWORD written = 0;
        WriteFile(old, "stale", 5, &written, nullptr);
        CloseHandle(old);
    }
    DebugLogFileWriter writer;
    Start(writer);
    const std::wstring chunk(16 * 1024 - 100, L'k');
    int lines = 0;
    while (writer.LogFileName() == FileOf(9) && lines < 1000) {
        Write(writer, 40, lines, L"R::R", L"r.cpp", L"%ws", chunk.c_str());
        ++lines;
    }
    ASSERT_EQ(FileOf(0), writer.LogFileName());
    const std::size_t fullSize = testlog::ReadBytes(FileOf(9)).size();
    EXPECT_GE(fullSize, 0xA00000u);
    EXPECT_LT(fullSize, 0xA00000u + 2 * 16 * 1024);
    const auto fresh = testlog::ReadLogLines(FileOf(0));
    ASSERT_EQ(2u, fresh.size());
    EXPECT_NE(std::wstring::npos, fresh[0].find(L"[DebugLogFileWriter::OpenLogFile]: "));
    EXPECT_EQ(chunk, testlog::MessageOf(fresh[1]));
    EXPECT_EQ(1, NextIndex());
    writer.StopLog();
    EXPECT_EQ(1, NextIndex());
}

TEST_F(LogWriter, ConcurrentLinesStayWhole) {
    SetFolder(place.Folder());
    testlog::SetDword(place.Key(), L"DebugLogFlags", 40);
    DebugLogFileWriter writer;
    Start(writer);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    WriterThreads(kThreads, [&writer](int t) {
        for (int i = 0; i < kLines; ++i) {
            WriteThreadLine(writer, t, i, L"payload");
        }
    }).Join();
    const auto lines = testlog::ReadLogLines(FileOf(0));
    ASSERT_EQ(3u + kThreads * kLines, lines.size());
    const std::wregex line(LR"(^\d\d:\d\d:\d\d\.\d{3}\t\d{4,}:\d{4,}\tD\t\[T::Run\]: thread \d line \d+ payload\t\[t\.cpp\(\d+\)\]$)");
    int matching = 0;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        matching += std::regex_match(lines[i], line) ? 1 : 0;
    }
    EXPECT_EQ(kThreads * kLines, matching);
}

namespace {

// The lines that threads wrote with "thread %d line %d <payload>", read back from files in the
// order given: each must be whole (prefix, message and suffix) and be there at most once, and
// a thread's lines must follow each other in its own order.
struct ThreadLines {
    std::map<std::pair<int, int>, int> seen;  // (thread, line) -> times
    int broken = 0;
    int outOfOrder = 0;
};

void CollectThreadLines(const std::vector<std::wstring>& lines, const std::wstring& payload,
                        ThreadLines& out, std::map<int, int>& lastOfThread) {
    static const std::wregex prefix(LR"(^\d\d:\d\d:\d\d\.\d{3}\t\d{4,}:\d{4,}\tD\t\[T::Run\]: )");
    for (const std::wstring& line : lines) {
        if (line.find(L"[T::Run]") == std::wstring::npos) {
            continue;  // a header, banner or version line of the writer
        }
        int thread = -1;
        int index = -1;
        const std::size_t message = line.find(L"]: ");
        if (!std::regex_search(line.substr(0, 64), prefix) || message == std::wstring::npos ||
            swscanf(line.c_str() + message + 3, L"thread %d line %d", &thread, &index) != 2) {
            ++out.broken;
            continue;
        }
        wchar_t expected[64];
        kx::FormatWide(expected, 64, L"thread %d line %d ", thread, index);
        wchar_t suffix[32];
        kx::FormatWide(suffix, 32, L"\t[t.cpp(%d)]", index);
        if (line.compare(message + 3, std::wstring::npos,
                         std::wstring(expected) + payload + suffix) != 0) {
            ++out.broken;
            continue;
        }
        ++out.seen[{thread, index}];
        const auto last = lastOfThread.find(thread);
        if (last != lastOfThread.end() && last->second >= index) {
            ++out.outOfOrder;
        }
        lastOfThread[thread] = index;
    }
}

}  // namespace

TEST_F(LogWriter, LevelSwitchedWhileEightThreadsWrite) {
    // The host's level flag turns the log off and on at other levels while threads log through
    // the call-site gate: a line is whole or absent, never cut, doubled or reordered.
    SetFolder(place.Folder());
    testlog::SetDword(place.Key(), L"DebugLogFlags", 40);
    DebugLogFileWriter writer;
    Start(writer);
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    const std::wstring payload(200, L'p');
    std::atomic<bool> go{false};
    WriterThreads threads(kThreads, [&](int t) {
        while (!go.load()) {
            std::this_thread::yield();
        }
        for (int i = 0; i < kLines; ++i) {
            if (writer.IsLevelEnabled(40)) {
                WriteThreadLine(writer, t, i, payload.c_str());
            }
        }
    });
    go = true;
    // 20: the lines are gated; 0: off (the next level opens the next file); 60, 40: on.
    const uint32_t levels[] = {20, 60, 0, 40, 20, 0, 60, 40, 0, 40};
    for (uint32_t level : levels) {
        Sleep(2);
        if (level == 0) {
            writer.StopLog();
        } else {
            writer.ResumeLogWithLevel(level);
        }
    }
    threads.Join();
    writer.StopLog();
    EXPECT_TRUE(writer.LastErrorText().empty()) << writer.LastErrorText();

    ThreadLines lines;
    std::map<int, int> lastOfThread;
    for (uint32_t index = 0; index <= writer.FileIndex(); ++index) {
        CollectThreadLines(testlog::ReadLogLines(FileOf(index)), payload, lines, lastOfThread);
    }
    EXPECT_EQ(0, lines.broken);
    EXPECT_EQ(0, lines.outOfOrder);
    EXPECT_FALSE(lines.seen.empty());
    for (const auto& line : lines.seen) {
        EXPECT_EQ(1, line.second) << line.first.first << " " << line.first.second;
    }
    // Three times off and on again: three more files.
    EXPECT_EQ(3u, writer.FileIndex());
}

TEST_F(LogWriter, RotationWhileEightThreadsWrite) {
    // 8 threads write 32 KiB lines over ten files starting at index 8 until the writer has
    // rotated to 9 and wrapped to 0: every line is whole, in exactly one file, in its thread's
    // order; a line that meets a rotation waits for the new file rather than being dropped.
    SetFolder(place.Folder());
    testlog::SetDword(place.Key(), L"DebugLogFlags", 40);
    testlog::SetDword(place.Key(), L"FileCount", 10);
    testlog::SetDword(place.Key(), L"NextIndex", 8);
    DebugLogFileWriter writer;
    Start(writer);
    constexpr int kThreads = 8;
    constexpr int kMostLines = 400;
    const std::wstring payload(16 * 1024 - 100, L'r');
    std::vector<int> written(kThreads, 0);
    WriterThreads(kThreads, [&](int t) {
        int afterWrap = 0;
        for (int i = 0; i < kMostLines && afterWrap < 5; ++i) {
            WriteThreadLine(writer, t, i, payload.c_str());
            written[t] = i + 1;
            afterWrap += writer.FileIndex() == 0 ? 1 : 0;
        }
    }).Join();
    EXPECT_EQ(FileOf(0), writer.LogFileName());
    writer.StopLog();
    EXPECT_EQ(1, NextIndex());
    EXPECT_TRUE(writer.LastErrorText().empty()) << writer.LastErrorText();

    ThreadLines lines;
    std::map<int, int> lastOfThread;
    for (uint32_t index : {8u, 9u, 0u}) {
        const auto fileLines = testlog::ReadLogLines(FileOf(index));
        ASSERT_GE(fileLines.size(), 2u) << index;
        EXPECT_NE(std::wstring::npos, fileLines[0].find(L"[DebugLogFileWriter::OpenLogFile]: "));
        if (index != 0) {
            const std::size_t size = testlog::ReadBytes(FileOf(index)).size();
            EXPECT_GE(size, 0xA00000u) << index;
            EXPECT_LT(size, 0xA00000u + 2 * 16 * 1024) << index;
        }
        CollectThreadLines(fileLines, payload, lines, lastOfThread);
    }
    EXPECT_EQ(0, lines.broken);
    EXPECT_EQ(0, lines.outOfOrder);
    EXPECT_GT(lines.seen.size(), 640u);  // above the 20 MiB of the two full files
    for (const auto& line : lines.seen) {
        EXPECT_EQ(1, line.second) << line.first.first << " " << line.first.second;
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < written[t]; ++i) {
            EXPECT_EQ(1u, lines.seen.count({t, i})) << "thread " << t << " line " << i;
        }
    }
    EXPECT_FALSE(testlog::FileExists(FileOf(1)));
}

// Run by ctest only: the log file is a link to a device that refuses every write
// (/dev/full), made beside the build by the test's set-up step.
TEST(LogWriterFullDevice, DISABLED_FailedFlushStopsTheLogWithLastError) {
    const char* folderText = getenv("KX_FULL_DEVICE_FOLDER");
    ASSERT_NE(nullptr, folderText);
    const std::wstring folder(folderText, folderText + strlen(folderText));
    // The device's attributes cannot be read (it is not a file): the writer must not take it
    // for a file that has gone while it writes the header of the file it has just created.
    ScratchPlace place(L"full");
    testlog::SetString(place.Key(), L"WLLogFolder", folder);
    testlog::SetDword(place.Key(), L"DebugLogFlags", 40);
    DebugLogFileWriter writer;
    writer.StartLog(nullptr, L"kxwfull", place.Key().c_str(), L"WLLogFolder");
    // The header line is the first write that reaches the device.
    EXPECT_EQ(0u, writer.g_logOn.load());
    const std::wstring lastError = testlog::GetString(place.Key(), L"LastError");
    const std::wregex text(LR"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Flush log file fail, file=\[.*\\kxwfull_000\.log\]$)");
    EXPECT_TRUE(std::regex_match(lastError, text)) << lastError;
    EXPECT_EQ(writer.LastErrorText(), lastError);
    // The file was open: the next start goes on with the next index.
    EXPECT_EQ(1, testlog::GetDword(place.Key(), L"NextIndex"));
}

namespace {

DWORD WINAPI AttributesRefused(LPCWSTR) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_FILE_ATTRIBUTES;
}

// The open file as a file being deleted shows it (Wine never reports a pending delete).
BOOL WINAPI DeletePendingInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                     DWORD size) {
    if (!GetFileInformationByHandleEx(file, kind, information, size)) {
        return FALSE;
    }
    if (kind == FileStandardInfo) {
        static_cast<FILE_STANDARD_INFO*>(information)->DeletePending = TRUE;
    }
    return TRUE;
}

// An attribute query that notes whether its thread impersonated when asked.
std::atomic<int> g_queriesImpersonated{0};
std::atomic<int> g_queries{0};
DWORD WINAPI AttributesNotingTheToken(LPCWSTR path) {
    ++g_queries;
    if (ThreadImpersonates()) {
        ++g_queriesImpersonated;
    }
    return GetFileAttributesW(path);
}

}  // namespace

TEST_F(LogWriter, FileWhoseAttributesAreRefusedKeepsItsLines) {
    // Refused by name (a folder this process may not list), but the open file is no file being
    // deleted: every line stays in it.
    testlog::SetDword(place.Key(), L"DebugLogFlags", 40);
    testlog::SetDword(place.Key(), L"NextIndex", 3);
    SetFolder(place.Folder());
    DebugLogFileWriter writer;
    Start(writer);
    {
        DebugLogFileWriter::FileQueries refused;
        refused.attributes = &AttributesRefused;
        const DebugLogFileWriter::ScopedFileQueries seam(refused);
        Write(writer, 40, 7, L"T::Run", L"t.cpp", L"%s", L"first");
        Write(writer, 40, 8, L"T::Run", L"t.cpp", L"%s", L"second");
    }
    EXPECT_EQ(1u, writer.g_logOn.load());
    EXPECT_EQ(3u, writer.FileIndex());
    const auto lines = testlog::ReadLogLines(writer.LogFileName());
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ(L"first", testlog::MessageOf(lines[3]));
    EXPECT_EQ(L"second", testlog::MessageOf(lines[4]));
    writer.StopLog();
}

TEST_F(LogWriter, FileBeingDeletedIsCreatedOncePerLine) {
    // Refused by name and delete-pending through its handle, even the file just created (another
    // process deleting it at once): every line creates the file again, but the header of the new
    // file must not, or the writer would recurse without end.
    testlog::SetDword(place.Key(), L"DebugLogFlags", 40);
    testlog::SetDword(place.Key(), L"NextIndex", 3);
    SetFolder(place.Folder());
    DebugLogFileWriter::FileQueries deleting;
    deleting.attributes = &AttributesRefused;
    deleting.handleInformation = &DeletePendingInformation;
    DebugLogFileWriter writer;
    {
        const DebugLogFileWriter::ScopedFileQueries seam(deleting);
        Start(writer);
        Write(writer, 40, 7, L"T::Run", L"t.cpp", L"%s", L"first");
        Write(writer, 40, 8, L"T::Run", L"t.cpp", L"%s", L"second");
    }
    EXPECT_EQ(1u, writer.g_logOn.load());
    EXPECT_EQ(3u, writer.FileIndex());
    // The file holds its mark, its header and the last line only.
    const auto lines = testlog::ReadLogLines(writer.LogFileName());
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::wstring::npos, lines[0].find(L"[DebugLogFileWriter::OpenLogFile]: "));
    EXPECT_EQ(L"second", testlog::MessageOf(lines[1]));
    writer.StopLog();
}

TEST_F(LogWriter, FileWorkIsTheProcesssWhileTheLoggingThreadImpersonates) {
    SetFolder(place.Folder());
    testlog::SetDword(place.Key(), L"DebugLogFlags", 40);
    DebugLogFileWriter writer;
    Start(writer);
    DebugLogFileWriter::FileQueries noting;
    noting.attributes = &AttributesNotingTheToken;
    const DebugLogFileWriter::ScopedFileQueries seam(noting);
    g_queries = 0;
    g_queriesImpersonated = 0;

    ASSERT_TRUE(ImpersonateAsProcess(GetCurrentProcessId()));
    const uint64_t tokenBefore = ThreadTokenId();
    ASSERT_NE(0u, tokenBefore);
    Write(writer, 40, 1, L"A::A", L"a.cpp", L"as the user");
    // A file renamed away is created again (a new file and "NextIndex"), also as the process.
    const std::wstring moved = place.Folder() + L"\\moved.log";
    ASSERT_TRUE(MoveFileExW(FileOf(0).c_str(), moved.c_str(), 0));
    Write(writer, 40, 2, L"A::A", L"a.cpp", L"after the move");
    // The thread impersonates again afterwards, with its own token.
    EXPECT_TRUE(ThreadImpersonates());
    EXPECT_EQ(tokenBefore, ThreadTokenId());
    ASSERT_TRUE(RevertToSelf());

    EXPECT_EQ(2, g_queries.load());
    EXPECT_EQ(0, g_queriesImpersonated.load());
    EXPECT_EQ(L"as the user", testlog::MessageOf(testlog::ReadLogLines(moved).back()));
    const auto lines = testlog::ReadLogLines(FileOf(0));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(L"after the move", testlog::MessageOf(lines[1]));
    EXPECT_EQ(1u, writer.g_logOn.load());
    writer.StopLog();
}

namespace {

// The attribute query of a line, held inside the writer's mutex until released: the first
// query on the holding thread waits there.
std::atomic<DWORD> g_holdingThread{0};
HANDLE g_queryEntered = nullptr;
HANDLE g_queryReleased = nullptr;
DWORD WINAPI AttributesHeldOnOneThread(LPCWSTR path) {
    if (GetCurrentThreadId() == g_holdingThread.load()) {
        g_holdingThread = 0;
        SetEvent(g_queryEntered);
        WaitForSingleObject(g_queryReleased, 10000);
    }
    return GetFileAttributesW(path);
}

// Whether thread `id` impersonates, asked from another thread.
bool OtherThreadImpersonates(DWORD id) {
    const UniqueHandle thread(OpenThread(THREAD_QUERY_INFORMATION, FALSE, id));
    HANDLE token = nullptr;
    if (!thread || !OpenThreadToken(thread.Get(), TOKEN_QUERY, TRUE, &token)) {
        return false;
    }
    const UniqueHandle opened(token);
    return true;
}

}  // namespace

TEST_F(LogWriter, AnImpersonatingThreadRevertsBeforeItWaitsForTheMutex) {
    // One thread's line is held inside the mutex; an impersonating thread that logs meanwhile
    // has already stopped impersonating while it waits: its token work is not done under the
    // mutex. Its line is written as the process and it impersonates again afterwards.
    SetFolder(place.Folder());
    testlog::SetDword(place.Key(), L"DebugLogFlags", 40);
    DebugLogFileWriter writer;
    Start(writer);
    const UniqueEvent entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const UniqueEvent released(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_queryEntered = entered.Get();
    g_queryReleased = released.Get();
    DebugLogFileWriter::FileQueries holding;
    holding.attributes = &AttributesHeldOnOneThread;
    const DebugLogFileWriter::ScopedFileQueries seam(holding);

    const UniqueEvent impersonates(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const UniqueEvent logNow(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<DWORD> impersonatorId{0};
    std::atomic<bool> impersonating{false};
    std::atomic<bool> impersonatesAfterwards{false};
    std::thread holder([&] {
        g_holdingThread = GetCurrentThreadId();
        Write(writer, 40, 1, L"A::A", L"a.cpp", L"held");
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered.Get(), 10000));
    std::thread impersonator([&] {
        impersonatorId = GetCurrentThreadId();
        impersonating = ImpersonateAsProcess(GetCurrentProcessId());
        SetEvent(impersonates.Get());
        WaitForSingleObject(logNow.Get(), 10000);
        if (impersonating) {
            Write(writer, 40, 2, L"A::A", L"a.cpp", L"waited");
            impersonatesAfterwards = ThreadImpersonates();
            RevertToSelf();
        }
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(impersonates.Get(), 10000));
    const bool impersonatedBefore = OtherThreadImpersonates(impersonatorId.load());
    SetEvent(logNow.Get());
    // It stops impersonating while the mutex is still held (which it is for longer than this
    // wait).
    const bool reverted =
        WaitUntil([&] { return !OtherThreadImpersonates(impersonatorId.load()); }, 3000);
    SetEvent(released.Get());
    holder.join();
    impersonator.join();
    ASSERT_TRUE(impersonating.load());
    ASSERT_TRUE(impersonatedBefore);
    EXPECT_TRUE(reverted) << "the waiting thread still impersonated while the mutex was held";
    EXPECT_TRUE(impersonatesAfterwards.load());
    const auto lines = testlog::ReadLogLines(FileOf(0));
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ(L"held", testlog::MessageOf(lines[3]));
    EXPECT_EQ(L"waited", testlog::MessageOf(lines[4]));
    writer.StopLog();
}

TEST_F(LogWriter, MessageThatCannotBeFormattedIsWrittenAsTheMarker) {
    SetFolder(place.Folder());
    testlog::SetDword(place.Key(), L"DebugLogFlags", 40);
    DebugLogFileWriter writer;
    Start(writer);
    // Longer than any text can be: msvcrt cannot measure it.
    Write(writer, 40, 1, L"A::A", L"a.cpp", L"%2147483647d%2147483647d", 1, 2);
    Write(writer, 40, 2, L"A::A", L"a.cpp", L"%s", L"next");
    EXPECT_EQ(1u, writer.g_logOn.load());
    EXPECT_TRUE(writer.LastErrorText().empty());
    const auto lines = testlog::ReadLogLines(FileOf(0));
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ(DebugLogFileWriter::kUnformattableMarker, testlog::MessageOf(lines[3]));
    EXPECT_TRUE(std::regex_search(lines[3], kPrefix)) << lines[3];
    EXPECT_NE(std::wstring::npos, lines[3].find(L"\t[a.cpp(1)]")) << lines[3];
    EXPECT_EQ(L"next", testlog::MessageOf(lines[4]));
    writer.StopLog();
}

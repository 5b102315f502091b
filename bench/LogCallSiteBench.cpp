// The log writer and the call sites whose output is switched off:
//   disabled  a log call site with logging off, one whose level is above the configured level,
//             a tracing test with ETW off and a disabled timing scope, each in a tight loop on
//             one thread beside an empty call (best of five runs);
//   lines     debug-log lines at level 40 written with logging on at 40, on 1 and 8 threads,
//             beside the formatting of the same line into a buffer of the thread's own (what
//             of a line shares nothing) in the same rounds; afterwards the files must hold
//             every line that was written, whole.
//   kxbench_log.exe [milliseconds per figure] [rounds] [iterations of a disabled site]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchHarness.h"
#include "common/Log.h"
#include "common/PerfTimingScope.h"
#include "common/QuarnEtw.h"
#include "common/WideFormat.h"

namespace {

// Volatile, so each store and read of it stays in the compiled code and the bodies that only write
// it are not reduced to nothing.
volatile uint32_t g_sink = 0;

// At most this many files of 10 MiB rotate, all removed at the end: room for the lines of a
// run at 8 threads' total of some 100,000 lines a second (about 200 bytes each) without
// wrapping round.
constexpr DWORD kLogFiles = 20;

template <typename Body>
double NanosecondsPerCall(long long iterations, Body body) {
    const double best = kxbench::BestSeconds(5, [&] {
        for (long long i = 0; i < iterations; ++i) {
            body(static_cast<uint32_t>(i));
        }
    });
    return best * 1e9 / static_cast<double>(iterations);
}

// Kept out of line, like the other sites, so that each figure carries the same cost of a call as
// EmptySite.
__attribute__((noinline)) void LogSite(uint32_t i) {
    KX_LOG(40, L"iteration %u of %ws, status = 0x%x", i, L"bench", g_sink);
}

__attribute__((noinline)) void EtwSite(uint32_t i) {
    // With the flag at 0 this load and branch are the whole cost; the record is allocated only
    // behind them.
    if (g_bEtwEnabled.load(std::memory_order_relaxed) != 0) {
        EtwActivityRecord::WriteAndDelete(new EtwActivityRecord(i, 0, 0, nullptr));
    }
}

__attribute__((noinline)) void TimingSite(uint32_t i) {
    // Lives until the end of the function, so construction and destruction both fall inside the
    // measured call.
    PerfTimingScope scope(1, 14, 15);
    g_sink = i;
}

// The baseline to read the other figures against; it is printed beside them, not subtracted.
__attribute__((noinline)) void EmptySite(uint32_t i) { g_sink = i; }

// The message of LogSite's line, formatted alone.
__attribute__((noinline)) void FormatOnly(uint32_t i) {
    wchar_t line[256];
    kx::FormatWide(line, 256, L"iteration %u of %ws, status = 0x%x", i, L"bench", g_sink);
}

void DisabledSiteRow(const char* name, double nanoseconds, double empty) {
    kxbench::Row(std::string("disabled call site: ") + name + ", over an empty call",
                 kxbench::Format("%.2f ns", nanoseconds), "-",
                 kxbench::Format("%.2f ns empty call", empty),
                 kxbench::TimesText(nanoseconds / empty), kxbench::AtMost(2), nanoseconds / empty);
}

// The log's registry key and folder of this run, removed with their files at the end.
class BenchLog {
public:
    BenchLog() {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        const std::wstring id = std::to_wstring(GetCurrentProcessId());
        m_key = L"SOFTWARE\\Zentrova\\KxBench\\" + id;
        m_folder = std::wstring(temp) + L"kxbench_" + id;
        HKEY hkey = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &hkey, nullptr);
        const DWORD level = 20;
        RegSetValueExW(hkey, L"DebugLogFlags", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&level), sizeof(level));
        RegSetValueExW(hkey, L"FileCount", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&kLogFiles), sizeof(kLogFiles));
        RegSetValueExW(hkey, L"WLLogFolder", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(m_folder.c_str()),
                       static_cast<DWORD>((m_folder.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(hkey);
    }
    ~BenchLog() {
        for (uint32_t i = 0; i < kLogFiles; ++i) {
            DeleteFileW(FileName(i).c_str());
        }
        RemoveDirectoryW(m_folder.c_str());
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_key.c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, m_key.c_str());
    }
    const wchar_t* Key() const { return m_key.c_str(); }

    // The whole lines of LogSite's message in the files; -1 when the last file of the
    // rotation was reached (older lines may be gone).
    long long MessageLines() const {
        if (GetFileAttributesW(FileName(kLogFiles - 1).c_str()) != INVALID_FILE_ATTRIBUTES) {
            return -1;
        }
        long long lines = 0;
        for (uint32_t i = 0; i < kLogFiles; ++i) {
            lines += MessageLinesOf(FileName(i));
        }
        return lines;
    }

private:
    std::wstring FileName(uint32_t index) const {
        wchar_t name[MAX_PATH];
        kx::FormatWide(name, MAX_PATH, L"%ws\\kxbench_%03u.log", m_folder.c_str(), index);
        return name;
    }

    static long long MessageLinesOf(const std::wstring& path) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return 0;
        }
        std::wstring text;
        wchar_t chunk[32768];
        DWORD read = 0;
        while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read != 0) {
            text.append(chunk, read / sizeof(wchar_t));
        }
        CloseHandle(file);
        // A whole line: the message, then its source file and line, then the line break.
        long long lines = 0;
        for (std::size_t at = text.find(L"]: iteration "); at != std::wstring::npos;
             at = text.find(L"]: iteration ", at + 1)) {
            const std::size_t end = text.find(L"\r\n", at);
            const std::size_t next = text.find(L"]: iteration ", at + 1);
            if (end != std::wstring::npos && (next == std::wstring::npos || end < next) &&
                text.compare(end - 1, 1, L"]") == 0) {
                ++lines;
            }
        }
        return lines;
    }

    std::wstring m_key;
    std::wstring m_folder;
};

}  // namespace

int main(int argc, char** argv) {
    const kxbench::Settings settings = kxbench::SettingsFrom(argc, argv);
    const long long iterations = argc > 3 ? std::atoll(argv[3]) : 20000000LL;

    const double empty = NanosecondsPerCall(iterations, EmptySite);
    const double logOff = NanosecondsPerCall(iterations, LogSite);
    const double etwOff = NanosecondsPerCall(iterations, EtwSite);
    const double timingOff = NanosecondsPerCall(iterations, TimingSite);

    // Logging on at level 20: the level-40 site is gated by its level.
    BenchLog log;
    g_DebugLogFileWriter.StartLog(nullptr, L"kxbench", log.Key(), L"WLLogFolder");
    const double levelOff = NanosecondsPerCall(iterations, LogSite);
    std::printf("disabled call sites, %lld iterations (best of 5): empty call %.2f ns, logging "
                "off %.2f ns, level above config %.2f ns, ETW off %.2f ns, timing scope off "
                "%.2f ns\n",
                iterations, empty, logOff, levelOff, etwOff, timingOff);

    // Written lines: logging on at level 40, each thread counting its own.
    g_DebugLogFileWriter.ResumeLogWithLevel(40);
    struct alignas(64) Count {
        long long lines = 0;
    };
    std::vector<Count> counts(kxbench::kThreads);
    kxbench::RunScalingCase(
        settings,
        {"debug-log line at level 40", "the line's formatting alone", "formatting",
         kxbench::AtLeast(2)},
        [&counts](int thread) {
            LogSite(static_cast<uint32_t>(thread));
            ++counts[thread].lines;
        },
        [](int thread) { FormatOnly(static_cast<uint32_t>(thread)); },
        [&] {
            const bool stillOn = g_DebugLogFileWriter.IsLevelEnabled(40);  // no failure stopped it
            g_DebugLogFileWriter.StopLog();
            long long attempted = 0;
            for (const Count& count : counts) {
                attempted += count.lines;
            }
            const long long found = log.MessageLines();
            std::printf("lines written %lld, whole lines in the files %lld%s\n", attempted, found,
                        found < 0 ? " (the rotation wrapped round: not counted)" : "");
            if (!stillOn) {
                std::wprintf(L"the writer stopped itself: %ls\n",
                             g_DebugLogFileWriter.LastErrorText().c_str());
            }
            return stillOn && (found < 0 || found == attempted);
        });
    DisabledSiteRow("log, logging off", logOff, empty);
    DisabledSiteRow("log, level above the configured one", levelOff, empty);
    DisabledSiteRow("ETW test, tracing off", etwOff, empty);
    DisabledSiteRow("timing scope, its set disabled", timingOff, empty);
    return kxbench::FailedRows() == 0 ? 0 : 1;
}

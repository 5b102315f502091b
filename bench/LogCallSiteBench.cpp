// The cost of call sites whose output is switched off: a log call site with logging off, one
// whose level is above the configured level, a tracing test with ETW off and a disabled
// timing scope; and, for scale, a line that is written.
//   kxbench_log.exe [iterations]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/Log.h"
#include "common/PerfTimingScope.h"
#include "common/QuarnEtw.h"
#include "common/WideFormat.h"

namespace {

// Volatile, so each store and read of it stays in the compiled code and the bodies that only write
// it are not reduced to nothing.
volatile uint32_t g_sink = 0;

// The counter frequency is fetched once, on the first call. Only the difference between two
// results has a meaning.
double NowSeconds() {
    static const double frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / frequency;
}

// Times whole runs, so the clock reads are spread over all iterations: a best run of 1 s over
// 200000000 calls gives 5 ns. The figure includes the loop and the call itself. `iterations` must
// be above zero, as it is the divisor.
template <typename Body>
double NanosecondsPerCall(long long iterations, Body body) {
    // Best of five runs.
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        const double start = NowSeconds();
        for (long long i = 0; i < iterations; ++i) {
            body(static_cast<uint32_t>(i));
        }
        const double elapsed = NowSeconds() - start;
        best = elapsed < best ? elapsed : best;
    }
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

}  // namespace

int main(int argc, char** argv) {
    const long long iterations = argc > 1 ? std::atoll(argv[1]) : 200000000LL;

    const double empty = NanosecondsPerCall(iterations, EmptySite);
    // Has to run before StartLog below, while logging is still off.
    const double logOff = NanosecondsPerCall(iterations, LogSite);
    const double etwOff = NanosecondsPerCall(iterations, EtwSite);
    const double timingOff = NanosecondsPerCall(iterations, TimingSite);

    // Logging on at level 20: the level-40 site is gated by its level.
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // The process id in the key and the folder keeps simultaneous runs apart.
    const std::wstring key = L"SOFTWARE\\Zentrova\\KxBench\\" + std::to_wstring(GetCurrentProcessId());
    const std::wstring folder = std::wstring(temp) + L"kxbench_" + std::to_wstring(GetCurrentProcessId());
    HKEY hkey = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hkey,
                    nullptr);
    const DWORD level = 20;
    RegSetValueExW(hkey, L"DebugLogFlags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level),
                   sizeof(level));
    // The size is in bytes and counts the terminating null, as REG_SZ data requires.
    RegSetValueExW(hkey, L"WLLogFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(hkey);
    g_DebugLogFileWriter.StartLog(nullptr, L"kxbench", key.c_str(), L"WLLogFolder");
    const double levelOff = NanosecondsPerCall(iterations, LogSite);

    // A written line (level 40 on), fewer iterations.
    g_DebugLogFileWriter.ResumeLogWithLevel(40);
    // Five runs of 20000 calls make 100000 lines in all.
    const long long lines = 20000;
    const double written = NanosecondsPerCall(lines, LogSite);
    // Comes before the clean-up, since an open log file could keep the deletes from succeeding.
    g_DebugLogFileWriter.StopLog();

    std::printf("iterations per run: %lld (best of 5)\n", iterations);
    std::printf("empty call                         %8.2f ns\n", empty);
    std::printf("log call site, logging off         %8.2f ns\n", logOff);
    std::printf("log call site, level above config  %8.2f ns\n", levelOff);
    std::printf("ETW test, tracing off              %8.2f ns\n", etwOff);
    std::printf("timing scope, set disabled         %8.2f ns\n", timingOff);
    std::printf("log line written (%lld lines)   %8.0f ns\n", lines, written);

    // Clean up the bench's files and key.
    for (uint32_t i = 0; i < 10; ++i) {
        wchar_t name[MAX_PATH];
        kx::FormatWide(name, MAX_PATH, L"%ws\\kxbench_%03u.log", folder.c_str(), i);
        DeleteFileW(name);
    }
    // Removes only an empty folder, hence after the files.
    RemoveDirectoryW(folder.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
    return 0;
}

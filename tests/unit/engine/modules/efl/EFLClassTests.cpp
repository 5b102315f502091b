// The essential-file module: the set built for the running system (Wine's default, and other
// systems through the version seam), the check with its long-path rule, and the shared
// iteration.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FailingAllocation.h"
#include "ProcessLogCapture.h"
#include "common/PathForms.h"
#include "common/ScopedSeam.h"
#include "engine/modules/efl/EFLClass.h"
#include "engine/modules/efl/EFLIteratorEntry.h"
#include "engine/modules/efl/EFLSystemCalls.h"

namespace {

constexpr WLStatus kSuccess = 0x20000000;
constexpr WLStatus kTableFailed = 0xE02100D0;
constexpr WLStatus kInvalidParameter = 0xE0000009;

// One iteration step into a buffer of `bytes` bytes (poisoned first).
struct Step {
    WLStatus status;
    std::wstring text;
    uint32_t size;
    uint32_t end;
    std::vector<wchar_t> buffer;
};

Step Next(EFLClass& efl, uint32_t bytes) {
    Step step{};
    step.buffer.assign(bytes / 2 + 1, L'#');
    EFLIteratorEntry entry{};
    entry.path = reinterpret_cast<uintptr_t>(step.buffer.data());
    entry.size = bytes;
    entry.end = 7;
    step.status = efl.IteratorFindNext(&entry);
    step.size = entry.size;
    step.end = entry.end;
    step.text.assign(step.buffer.data(), wcsnlen(step.buffer.data(), bytes / 2));
    return step;
}

// Every key of the set, by walking the iteration.
std::vector<std::wstring> Walk(EFLClass& efl) {
    std::vector<std::wstring> keys;
    EXPECT_EQ(kSuccess, efl.IteratorInit());
    for (int guard = 0; guard < 200; ++guard) {
        const Step step = Next(efl, 520);
        EXPECT_EQ(kSuccess, step.status);
        if (step.end == 1) {
            break;
        }
        EXPECT_EQ((step.text.size() + 1) * 2, step.size);
        keys.push_back(step.text);
    }
    return keys;
}

std::wstring SystemFolder() {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, 0, path);
    return path;
}

TEST(EFLClass, BuildsTheSetOfThisSystemOnce) {
    ProcessLogCapture log(40);
    EFLClass efl;
    EXPECT_FALSE(efl.IsInitialised());
    ASSERT_EQ(kSuccess, efl.init());
    // Wine's default: a 64-bit 6.1 workstation.
    EXPECT_EQ(0x2000u, efl.OsMask());
    EXPECT_TRUE(log.HasMessage(
        L"EFL init: The OS version is Major[6]Minor[1]Product[1]Mask[0], Osver[2000]"));
    const std::vector<std::wstring> keys = Walk(efl);
    EXPECT_EQ(102u, keys.size());
    EXPECT_EQ(102u, efl.KeyCount());
    for (std::size_t i = 1; i < keys.size(); ++i) {
        EXPECT_LT(keys[i - 1], keys[i]);  // ascending code units
    }
    for (const wchar_t* key :
         {L"c:\\windows\\explorer.exe", L"c:\\windows\\system32\\kernel32.dll",
          L"c:\\windows\\system32\\drivers\\ntfs.sys", L"c:\\boot\\memtest.exe", L"c:\\ntldr",
          L"c:\\windows\\system32\\apphelp.dll", L"c:\\windows\\system32\\winload.exe",
          L"c:\\windows\\syswow64\\ntkrnlpa.exe"}) {
        EXPECT_NE(keys.end(), std::find(keys.begin(), keys.end(), key)) << key;
    }
    EXPECT_EQ(keys.end(), std::find(keys.begin(), keys.end(), L"c:\\windows\\system32\\wmi.dll"));
    // After the last key: the end, and again the end.
    for (int i = 0; i < 2; ++i) {
        const Step end = Next(efl, 40);
        EXPECT_EQ(kSuccess, end.status);
        EXPECT_EQ(1u, end.end);
        EXPECT_EQ(0u, end.size);
        EXPECT_EQ(std::wstring(), std::wstring(end.buffer.data()));  // zeroed over its size
    }
    // Initialised, it does not build again.
    EXPECT_EQ(kSuccess, efl.init());
    EXPECT_EQ(102u, efl.KeyCount());
}

struct MaskCase {
    uint32_t major;
    uint32_t minor;
    uint32_t productType;
    uint32_t suiteMask;
    bool is64Bit;
    uint32_t expected;
};

TEST(EFLClass, OsMaskOfEachListedSystem) {
    const MaskCase cases[] = {
        {5, 1, 1, 0, false, 0x1},     {5, 1, 1, 0, true, 0x2},
        {5, 2, 3, 0, false, 0x4},     {5, 2, 3, 0x110, true, 0x8},
        {5, 2, 3, 0x8000, false, 0},  {5, 2, 1, 0x8000, true, 0},
        {6, 0, 1, 0, false, 0x40},    {6, 0, 1, 0, true, 0x80},
        {6, 0, 3, 0, false, 0x100},   {6, 0, 2, 0, true, 0x200},
        {6, 1, 3, 0, false, 0x400},   {6, 1, 3, 0, true, 0x800},
        {6, 1, 1, 0, false, 0x1000},  {6, 1, 1, 0, true, 0x2000},
        {5, 0, 1, 0, false, 0},       {6, 2, 1, 0, true, 0},
        {6, 3, 1, 0, true, 0},        {10, 0, 1, 0, true, 0},
        {0, 0, 0, 0, false, 0},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(c.expected,
                  EFLClass::OsMaskFor(c.major, c.minor, c.productType, c.suiteMask, c.is64Bit))
            << c.major << "." << c.minor << " product " << c.productType << " suite "
            << c.suiteMask << (c.is64Bit ? " 64-bit" : " 32-bit");
    }
}

// The version that the seams report.
OSVERSIONINFOEXW g_version{};
bool g_versionFails = false;
BOOL WINAPI ReportVersion(LPOSVERSIONINFOW version) {
    if (g_versionFails) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memcpy(version, &g_version, sizeof(g_version));
    return TRUE;
}
void WINAPI ReportAmd64(LPSYSTEM_INFO info) { info->wProcessorArchitecture = 9; }
void WINAPI ReportIa64(LPSYSTEM_INFO info) { info->wProcessorArchitecture = 6; }
void WINAPI ReportX86(LPSYSTEM_INFO info) { info->wProcessorArchitecture = 0; }
GetNativeSystemInfoFn g_native = nullptr;
GetNativeSystemInfoFn ResolveNative() { return g_native; }

struct SystemCase {
    uint32_t major;
    uint32_t minor;
    uint8_t productType;
    uint16_t suiteMask;
    GetNativeSystemInfoFn native;  // null: "GetNativeSystemInfo" cannot be resolved
    bool versionFails;
    uint32_t mask;
    std::size_t keys;
};

TEST(EFLClass, SetOfOtherSystems) {
    const SystemCase cases[] = {
        {5, 1, 1, 0, nullptr, false, 0x1, 89},         // 32-bit: not resolvable
        {5, 1, 1, 0, &ReportX86, false, 0x1, 89},
        {5, 1, 1, 0, &ReportIa64, false, 0x2, 101},
        {5, 2, 3, 0, &ReportAmd64, false, 0x8, 111},
        {5, 2, 3, 0x8000, &ReportAmd64, false, 0, 80},
        {6, 0, 3, 0, &ReportAmd64, false, 0x200, 100},
        {6, 1, 3, 0, &ReportX86, false, 0x400, 86},
        {6, 1, 1, 0, &ReportX86, false, 0x1000, 88},
        {6, 2, 1, 0, &ReportAmd64, false, 0, 80},
        {6, 1, 1, 0, &ReportAmd64, true, 0, 80},       // the version query fails
    };
    ScopedSeam<std::atomic<GetVersionExFn>> version(g_pfnEFLGetVersionExW, &ReportVersion);
    ScopedSeam<std::atomic<ResolveGetNativeSystemInfoFn>> native(
        g_pfnEFLResolveGetNativeSystemInfo, &ResolveNative);
    for (const SystemCase& c : cases) {
        g_version = OSVERSIONINFOEXW{};
        g_version.dwOSVersionInfoSize = sizeof(g_version);
        g_version.dwMajorVersion = c.major;
        g_version.dwMinorVersion = c.minor;
        g_version.wProductType = c.productType;
        g_version.wSuiteMask = c.suiteMask;
        g_versionFails = c.versionFails;
        g_native = c.native;
        EFLClass efl;
        ASSERT_EQ(kSuccess, efl.init());
        EXPECT_EQ(c.mask, efl.OsMask()) << c.major << "." << c.minor;
        EXPECT_EQ(c.keys, efl.KeyCount()) << c.major << "." << c.minor;
        // Listed or not, the files of every system are essential; others answer 5 or 6.
        EXPECT_EQ(4u, efl.checkOnEFL((SystemFolder() + L"\\KERNEL32.DLL").c_str()));
        EXPECT_EQ(c.mask != 0 ? 5u : 6u,
                  efl.checkOnEFL((SystemFolder() + L"\\notepad.exe").c_str()));
    }
}

// Stands in for the system's long-path lookup: "C:\WINDOW~1" is "C:\windows".
DWORD g_longAnswerChars = 0;
DWORD WINAPI LongFormOfWindows(LPCWSTR shortPath, LPWSTR longPath, DWORD capacity) {
    std::wstring path = shortPath;
    if (path.compare(0, 11, L"C:\\WINDOW~1") != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    path.replace(0, 11, L"C:\\windows");
    if (g_longAnswerChars != 0) {
        return g_longAnswerChars;  // a length that does not fit, buffer untouched
    }
    path.copy(longPath, std::min<std::size_t>(path.size(), capacity - 1));
    longPath[path.size()] = L'\0';
    return static_cast<DWORD>(path.size());
}

struct CheckCase {
    std::wstring path;
    uint32_t expected;
};

TEST(EFLClass, ChecksWholePathsInAnyCase) {
    EFLClass efl;
    const std::wstring system = SystemFolder();
    ScopedSeam<std::atomic<GetLongPathNameFn>> seam(g_pfnGetLongPathNameW, &LongFormOfWindows);
    const CheckCase cases[] = {
        {system + L"\\kernel32.dll", 4},
        {L"C:\\WINDOWS\\SYSTEM32\\KERNEL32.DLL", 4},
        {L"c:\\Windows\\System32\\Drivers\\NTFS.sys", 4},
        {L"C:\\windows\\explorer.exe", 4},
        {L"C:\\NTLDR", 4},
        {L"C:\\WINDOW~1\\SYSTEM32\\KERNEL32.DLL", 4},  // the long form of a short name
        {L"kernel32.dll", 5},                           // relative
        {L"system32\\kernel32.dll", 5},
        {L"Z:\\windows\\system32\\kernel32.dll", 5},    // another drive
        {L"C:\\windows\\system32\\kernel32.dll.bak", 5},
        {L"C:\\windows\\system32\\wmi.dll", 5},         // 5.x only
        {L"C:\\windows\\system32\\", 5},
        {L"", 5},
    };
    for (const CheckCase& c : cases) {
        EXPECT_EQ(c.expected, efl.checkOnEFL(c.path.c_str())) << testing::PrintToString(c.path);
    }
    // A long form that does not fit keeps the path as passed.
    for (DWORD chars : {260u, 1000u}) {
        g_longAnswerChars = chars;
        EXPECT_EQ(5u, efl.checkOnEFL(L"C:\\WINDOW~1\\SYSTEM32\\KERNEL32.DLL"));
    }
    g_longAnswerChars = 0;
}

// Fails SHGetFolderPathW for one folder while `g_failFolder` is set.
std::atomic<int> g_failFolder{-1};
HRESULT WINAPI FailOneFolder(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path) {
    if (folder == g_failFolder.load()) {
        return E_FAIL;
    }
    return SHGetFolderPathW(owner, folder, token, flags, path);
}

TEST(EFLClass, AFolderThatCannotBeDeterminedFailsAndIsTriedAgain) {
    ProcessLogCapture log(40);
    ScopedSeam<std::atomic<SHGetFolderPathFn>> seam(g_pfnEFLSHGetFolderPathW, &FailOneFolder);
    EFLClass efl;
    g_failFolder = CSIDL_SYSTEM;
    EXPECT_EQ(kTableFailed, efl.init());
    EXPECT_TRUE(log.HasMessage(L"SHGetFolderPath(CSIDL_SYSTEM) fail"));
    EXPECT_FALSE(efl.IsInitialised());
    EXPECT_EQ(kTableFailed, efl.checkOnEFL(L"C:\\windows\\system32\\kernel32.dll"));
    EXPECT_EQ(kTableFailed, efl.IteratorInit());
    EFLIteratorEntry entry{};
    EXPECT_EQ(kTableFailed, efl.IteratorFindNext(&entry));
    g_failFolder = CSIDL_WINDOWS;
    EXPECT_EQ(kTableFailed, efl.init());
    EXPECT_TRUE(log.HasMessage(L"SHGetFolderPath(CSIDL_WINDOWS) fail"));
    g_failFolder = -1;
    EXPECT_EQ(4u, efl.checkOnEFL(L"C:\\windows\\system32\\kernel32.dll"));
    EXPECT_TRUE(efl.IsInitialised());
    EXPECT_EQ(102u, efl.KeyCount());
}

// Each allocation of the set's build fails in turn: the build ends with 0xE02100D0 and a line
// at level 20, nothing is thrown, the module stays uninitialised with no key of the failed
// build, and the next use builds the whole set.
TEST(EFLClass, ABuildOutOfMemoryLeavesNoPartOfTheSet) {
    ProcessLogCapture log(20);
    std::unique_ptr<EFLClass> efl;
    const int failures = SweepFailingAllocations(
        2000, [&] { efl = std::make_unique<EFLClass>(); }, [&] { return efl->init(); },
        [&](WLStatus status, bool failed, int n) {
            SCOPED_TRACE(n);
            if (!failed) {
                EXPECT_EQ(kSuccess, status);
                EXPECT_EQ(102u, efl->KeyCount());
                return;
            }
            EXPECT_EQ(kTableFailed, status);
            EXPECT_FALSE(efl->IsInitialised());
            EXPECT_EQ(0u, efl->KeyCount());
            EXPECT_EQ(4u, efl->checkOnEFL(L"C:\\windows\\system32\\kernel32.dll"));
            EXPECT_EQ(102u, efl->KeyCount());
        });
    EXPECT_GT(failures, 100);   // a key and its node each
    EXPECT_NE(std::wstring::npos,
              log.LineOf(L"building the essential-file set failed").find(L"\tE\t"));
}

TEST(EFLClass, IterationStepsWithinTheCallersBuffer) {
    EFLClass efl;
    // Initialised by a check, before any IteratorInit: the step answers as at the end.
    EXPECT_EQ(4u, efl.checkOnEFL(L"C:\\windows\\explorer.exe"));
    const Step before = Next(efl, 40);
    EXPECT_EQ(kSuccess, before.status);
    EXPECT_EQ(1u, before.end);
    EXPECT_EQ(0u, before.size);

    const std::vector<std::wstring> keys = Walk(efl);
    ASSERT_GE(keys.size(), 3u);
    ASSERT_EQ(kSuccess, efl.IteratorInit());
    // No buffer, or no room for the terminator: refused, and the cursor stays.
    for (uint32_t bytes : {0u, 1u}) {
        EXPECT_EQ(kInvalidParameter, Next(efl, bytes).status) << bytes;
    }
    EFLIteratorEntry noBuffer{0, 100, 7};
    EXPECT_EQ(kInvalidParameter, efl.IteratorFindNext(&noBuffer));
    EXPECT_EQ(7u, noBuffer.end);
    // Too small: the key cut to fit with its terminator, `size` left at the buffer's size.
    const Step cut = Next(efl, 11);
    EXPECT_EQ(kSuccess, cut.status);
    EXPECT_EQ(keys[0].substr(0, 4), cut.text);
    EXPECT_EQ(11u, cut.size);
    EXPECT_EQ(0u, cut.end);
    EXPECT_EQ(L'#', cut.buffer[5]);  // nothing written beyond the buffer's 11 bytes
    // Exactly the room needed: `size` stays, as it is the bytes written.
    const uint32_t exact = static_cast<uint32_t>((keys[1].size() + 1) * 2);
    const Step fits = Next(efl, exact);
    EXPECT_EQ(keys[1], fits.text);
    EXPECT_EQ(exact, fits.size);
    // More room: `size` becomes the bytes written.
    const Step roomy = Next(efl, 1000);
    EXPECT_EQ(keys[2], roomy.text);
    EXPECT_EQ((keys[2].size() + 1) * 2, roomy.size);
    // A new iteration starts at the first key again.
    ASSERT_EQ(kSuccess, efl.IteratorInit());
    EXPECT_EQ(keys[0], Next(efl, 1000).text);
}

TEST(EFLClass, StepBeforeAnyInitialisationFails) {
    EFLClass efl;
    std::vector<wchar_t> buffer(100, L'#');
    EFLIteratorEntry entry{reinterpret_cast<uintptr_t>(buffer.data()), 200, 7};
    EXPECT_EQ(kTableFailed, efl.IteratorFindNext(&entry));
    EXPECT_EQ(200u, entry.size);
    EXPECT_EQ(7u, entry.end);
    EXPECT_EQ(L'#', buffer[0]);
}

TEST(EFLClass, FirstUseFromManyThreadsBuildsOnce) {
    EFLClass efl;
    constexpr int kThreads = 8;
    std::atomic<int> go{0};
    std::atomic<int> essential{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            go.fetch_add(1);
            while (go.load() < kThreads) {
            }
            for (int n = 0; n < 200; ++n) {
                essential += efl.checkOnEFL(L"C:\\Windows\\System32\\Kernel32.dll") == 4;
                if (i % 2 == 0 && n % 20 == 0) {
                    efl.IteratorInit();
                }
                Next(efl, 64);  // interleaved steps of the one shared cursor
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(kThreads * 200, essential.load());
    EXPECT_EQ(102u, efl.KeyCount());
}

}  // namespace

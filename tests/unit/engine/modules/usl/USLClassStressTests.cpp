// The installed-software module under load, through the exports: eight threads check paths in
// and outside the fixture (half of them through the legacy check command) while others re-initialise the module, send registry events and dump
// the sets, across de-initialisation and initialisation cycles, one of them with a worker held
// past the stop's wait. Bounded in time and seeded.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "InstalledSoftwareFixtures.h"
#include "InstalledSoftwareSeams.h"
#include "TestLogFiles.h"
#include "Watchdog.h"
#include "common/ScopedSeam.h"
#include "engine/api/RequestGate.h"
#include "engine/api/WLCommandIds.h"
#include "engine/api/WLEngineWrapper.h"
#include "engine/modules/usl/USLSystemCalls.h"
#include "engine/owner/CWListModules.h"

namespace {

using uslfixture::OwnName;
using uslfixture::WaitFor;
using uslseams::HeldEnumeration;
using uslseams::ThreadRecorder;

uint32_t Execute(uint32_t command) {
    uint64_t outSize = 0;
    return KXWL_ExecuteCommand(nullptr, command, nullptr, 0, nullptr, &outSize);
}

bool InitFinished() {
    uint32_t finished = 0;
    return KXWL_GetFlagConfig(nullptr, wlflag::kGetUSLInitFinished, &finished) == 0x20000000 &&
           finished == 1;
}

// The legacy check by full path (0x2100002) with only its USL option, as the host sends it: a
// digest given, so that none is fetched for these file-less paths. True when USL matched.
bool LegacyUSLMatches(const std::wstring& path) {
    alignas(8) uint8_t input[584] = {};
    std::memcpy(input + 16, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    std::memset(input + 552, 0x5A, 20);
    const uint32_t option = 0x20;
    std::memcpy(input + 572, &option, 4);
    alignas(8) uint8_t output[584] = {};
    uint64_t outSize = sizeof(output);
    if (KXWL_ExecuteCommand(nullptr, wlcmd::kCheckFileByFullPath, input, sizeof(input), output,
                            &outSize) != 0x20000000) {
        return false;
    }
    uint32_t legacyCode = 0;
    std::memcpy(&legacyCode, output + 564 + 4, 4);
    return legacyCode == 7;
}

// A registry event for the installed-software module.
struct Event {
    alignas(8) uint8_t bytes[200] = {};
    Event(const wchar_t* keyPath, const wchar_t* valueName) {
        const uint32_t type = 4;
        const uint32_t subType = 16;
        std::memcpy(bytes + 12, &type, 4);
        std::memcpy(bytes + 144, &keyPath, 8);
        std::memcpy(bytes + 160, &valueName, 8);
        std::memcpy(bytes + 184, &subType, 4);
    }
};

TEST(USLReliability, ChecksEventsAndDumpsAcrossRestartsAndALeftWorker) {
    // Dumps go to the current folder outside the DLL.
    testlog::ScratchPlace place(L"uslstress");
    wchar_t previousFolder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previousFolder);
    ASSERT_TRUE(SetCurrentDirectoryW(place.Folder().c_str()));

    uslfixture::Tree tree;
    uslfixture::Registry registry;
    auto folder = [&](const std::wstring& tag) {
        return tree.Folder(L"C:\\" + OwnName(tag) + L"\\App");
    };
    // Values in this order: the held pass has read `kept` and `removed` when it is held.
    const std::wstring kept = folder(L"StKeep");
    const std::wstring removed = folder(L"StRemoved");
    const std::wstring third = folder(L"StThird");
    registry.AddInstallerFolder(kept);
    registry.AddInstallerFolder(removed);
    registry.AddInstallerFolder(third);
    const std::wstring subkey = OwnName(L"StSub");
    const std::wstring location = tree.Folder(L"C:\\" + OwnName(L"StLoc"));
    registry.SetUninstallString(KEY_WOW64_64KEY, subkey, L"InstallLocation", location);
    std::vector<std::wstring> eventFolders;
    for (int i = 0; i < 4; ++i) {
        eventFolders.push_back(folder(L"StEvent" + std::to_wstring(i)));
    }
    const std::wstring installerKey =
        L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders";
    const std::wstring uninstallKey =
        L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + subkey;

    const std::wstring inKept = kept + L"\\bin\\x.exe";
    const std::wstring inRemoved = removed + L"\\x.exe";
    const std::wstring inLocation = location + L"\\x.exe";
    const std::wstring outside = L"C:\\" + OwnName(L"StOutside") + L"\\x.exe";
    const std::wstring parent = kept + L"\\..\\..\\windows\\x.exe";

    UniqueEvent release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HeldEnumeration::release = release.Get();
    HeldEnumeration::holdIndex = 2;
    HeldEnumeration::holdMilliseconds = INFINITE;
    ScopedSeam<std::atomic<CreateThreadFn>> threads(g_pfnUSLCreateThread, &ThreadRecorder::Create);
    ScopedSeam<std::atomic<RegEnumValueFn>> values(g_pfnUSLRegEnumValueW,
                                                   &HeldEnumeration::Enumerate);

    Watchdog watchdog;
    std::atomic<bool> stop{false};
    // Set while the gate closes: the host sends nothing while it de-initialises the module.
    std::atomic<bool> quiet{false};
    auto pause = [&] {
        if (!quiet.load()) {
            return false;
        }
        Sleep(1);
        return true;
    };
    std::atomic<bool> removedIsGone{false};
    std::atomic<int> wrongMatches{0};
    std::atomic<long> checks{0};
    std::atomic<long> legacyMatches{0};
    std::vector<std::thread> load;
    for (int i = 0; i < 8; ++i) {
        load.emplace_back([&, i] {
            std::mt19937 random(1234 + i);
            const std::wstring* paths[] = {&inKept, &inRemoved, &inLocation, &outside, &parent};
            while (!stop.load()) {
                if (pause()) {
                    continue;
                }
                const std::wstring& path = *paths[random() % 5];
                const bool mustNotMatch =
                    &path == &outside || &path == &parent || (&path == &inRemoved && removedIsGone);
                if (i % 2 == 1) {
                    // Half the threads check through the legacy command.
                    const bool matched =
                        watchdog.Time([&] { return LegacyUSLMatches(path) ? 1u : 0u; }) != 0;
                    wrongMatches += mustNotMatch && matched;
                    legacyMatches += matched;
                    ++checks;
                    continue;
                }
                GateAdmission admission(refWhiteListRequest);
                if (!admission.Admitted()) {
                    std::this_thread::yield();
                    continue;
                }
                OwnerRef owner = CWListModules::Acquire();
                const uint32_t matched =
                    watchdog.Time([&] { return owner->m_USL.checkOnUSL(path.c_str()); });
                wrongMatches += mustNotMatch && matched != 0;
                ++checks;
            }
        });
    }
    load.emplace_back([&] {
        while (!stop.load()) {
            if (pause()) {
                continue;
            }
            watchdog.Time([] { return Execute(wlcmd::kUSLReInit); });
            Sleep(30);
        }
    });
    load.emplace_back([&] {
        for (std::size_t n = 0; !stop.load(); ++n) {
            if (pause()) {
                continue;
            }
            const std::wstring& name = eventFolders[n % eventFolders.size()];
            Event installer(installerKey.c_str(), name.c_str());
            Event uninstall(uninstallKey.c_str(), L"InstallLocation");
            watchdog.Time([&] { return KXWL_DispatchEvent(installer.bytes); });
            watchdog.Time([&] { return KXWL_DispatchEvent(uninstall.bytes); });
            Sleep(5);
        }
    });
    load.emplace_back([&] {
        while (!stop.load()) {
            if (pause()) {
                continue;
            }
            watchdog.Time([] { return Execute(wlcmd::kUSLDumpToFiles); });
            Sleep(50);
        }
    });

    for (int cycle = 0; cycle < 3; ++cycle) {
        watchdog.Time([] { return KXWL_Initialize(0); });
        EXPECT_TRUE(WaitFor(&InitFinished)) << "cycle " << cycle;
        if (cycle == 1) {
            // A pass held inside its enumeration with `removed` in its own set, left after the
            // wait; `removed` goes from the registry meanwhile.
            HeldEnumeration::armed = true;
            watchdog.Time([] { return Execute(wlcmd::kUSLReInit); });
            ASSERT_TRUE(WaitFor([] { return HeldEnumeration::holding.load(); }));
            registry.RemoveInstallerFolder(removed);
            watchdog.Time([] { return Execute(wlcmd::kUSLReInit); });
            EXPECT_TRUE(WaitFor(&InitFinished));
            removedIsGone = true;
            Sleep(300);
            SetEvent(release.Get());
        }
        Sleep(400);
        quiet = true;
        EXPECT_EQ(0x20000000u, watchdog.Time([] { return KXWL_DeInitialize(); }));
        quiet = false;
    }
    stop = true;
    for (std::thread& thread : load) {
        thread.join();
    }
    SetEvent(release.Get());
    EXPECT_EQ(0, wrongMatches.load());
    EXPECT_GT(checks.load(), 1000);
    EXPECT_GT(legacyMatches.load(), 0) << "the legacy command never reached USL";
    EXPECT_TRUE(removedIsGone.load());
    // Every call came back within the watchdog's limit (the longest waits out a left worker).
    EXPECT_LT(watchdog.Longest(), 20000);
    // No worker is left running.
    EXPECT_TRUE(ThreadRecorder::AllEnded(10000));
    SetCurrentDirectoryW(previousFolder);
}

}  // namespace

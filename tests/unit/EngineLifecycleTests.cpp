// The module owner and the engine operations that start, stop and steer the modules.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ProcessLogCapture.h"
#include "common/PYRXEngineHelper.h"
#include "engine/CWListModules.h"
#include "engine/kestrum.h"
#include "engine/WLEngineHelper.h"
#include "engine/kestrumInternalFunc.h"

namespace {

// Registered under number 33 so that its address can be found again in the owner.
uint32_t FakeRating(KXRTERateFileParams*) { return 0; }

// Fills the array with a mark, so that an entry the engine never wrote differs from one it set to
// 0.
WLSubModuleStatus Poisoned() {
    WLSubModuleStatus status;
    for (uint32_t& entry : status.entry) {
        entry = 0xAAAA;
    }
    return status;
}

}  // namespace

// Needs a process in which no earlier test has created or changed the owner, since g_pWListModules
// is global and outlives a test.
TEST(EngineLifecycle, InitialiseOnAFreshOwnerWithoutTheRatingFunction) {
    ProcessLogCapture log(40);
    WLSubModuleStatus status = Poisoned();
    // NFC cannot start without the host's rating function; this build has no good-company
    // list either, so both count as failed.
    EXPECT_EQ(0xE0210002u, KXWLIST_initEng(&status, 5));
    EXPECT_EQ(0xAAAAu, status.entry[0]);  // never written
    EXPECT_EQ(3u, status.entry[1]);
    EXPECT_EQ(7u, status.entry[2]);
    EXPECT_EQ(0u, status.entry[3]);
    EXPECT_EQ(0u, status.entry[4]);
    // The owner stays in place although the call answered with a failure, so its fields can be
    // read.
    CWListModules* owner = g_pWListModules.load();
    ASSERT_NE(nullptr, owner);
    EXPECT_EQ(1u, owner->m_hash.initialised.load());
    EXPECT_EQ(0x4000000u, owner->m_hash.sizeLimit.load());
    EXPECT_EQ(5u, owner->bNeedCheckCatalog.load());  // stored unchanged
    for (const wchar_t* line :
         {L"start KXWLIST_initEng", L"Success Init hash object", L"Fail init USL",
          L"Fail init NFC", L"Fail init GCL"}) {
        EXPECT_TRUE(log.HasMessage(line)) << testing::PrintToString(std::wstring(line));
    }
    // A module whose initialisation neither succeeds nor answers 0xE0210001 is not named.
    EXPECT_FALSE(log.HasMessage(L"Fail init RCL"));
    // Without a status array the same steps run.
    EXPECT_EQ(0xE0210002u, KXWLIST_initEng(nullptr, 0));
}

// The order matters: registering the function creates the owner, initialisation runs on it with
// the function present, and switch 4 is turned off so that the later read can show whether the
// setting survived.
TEST(EngineLifecycle, DeInitialiseLeavesAFreshOwnerBehind) {
    ASSERT_EQ(0x20000000u, PYRXEngineHelper::SetPYRXCallFnCallback(
                               33, reinterpret_cast<void*>(&FakeRating)));
    CWListModules* first = g_pWListModules.load();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(&FakeRating, first->m_NFC.RatingFunction());
    KXWLIST_initEng(nullptr, 1);
    KXWLIST_SetModuleEnable(4, 0);

    WLSubModuleStatus status = Poisoned();
    EXPECT_EQ(0x20000000u, KXWLIST_DeInitEng(&status));
    EXPECT_EQ(4u, status.entry[1]);
    EXPECT_EQ(7u, status.entry[2]);
    EXPECT_EQ(4u, status.entry[3]);
    EXPECT_EQ(4u, status.entry[4]);
    // The global pointer is empty from here on, so the test reads the next owner through it and no
    // longer uses first.
    EXPECT_EQ(nullptr, g_pWListModules.load());

    // The next operation creates a fresh owner: switches on, nothing stored, nothing started.
    uint32_t value = 7;
    // Even a read creates the owner. Module 4 was set to 0 before the shutdown and answers 1 now,
    // so a host has to set its switches again, and register its rating function again, after
    // KXWLIST_DeInitEng.
    ASSERT_EQ(0x20000000u, KXWLIST_GetModuleEnable(4, &value));
    EXPECT_EQ(1u, value);
    CWListModules* fresh = g_pWListModules.load();
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(nullptr, fresh->m_NFC.RatingFunction());
    EXPECT_EQ(0u, fresh->m_hash.initialised.load());
    EXPECT_EQ(0u, fresh->bNeedCheckCatalog.load());
}

// Shutting down what was never started still answers 0x20000000; the modules tell of it in the log
// lines checked below.
TEST(EngineLifecycle, DeInitialiseOnAFreshOwner) {
    ProcessLogCapture log(40);
    WLSubModuleStatus status = Poisoned();
    EXPECT_EQ(0x20000000u, KXWLIST_DeInitEng(&status));
    for (const wchar_t* line :
         {L"start KXWLIST_DeInitEng", L"try to deinit hash object without proper deinit",
          L"Try to deinit USL without proper init", L"try to deinit NFC without proper init",
          L"try to deinit GCL without proper init", L"try to deinit RCL without proper init",
          L"try to deinit WFP without proper init", L"Try to deinit AFI without proper init"}) {
        EXPECT_TRUE(log.HasMessage(line)) << testing::PrintToString(std::wstring(line));
    }
    EXPECT_EQ(4u, status.entry[1]);
    EXPECT_EQ(4u, status.entry[3]);
    EXPECT_EQ(4u, status.entry[4]);
}

// An update without a prior KXWLIST_initEng is refused as a whole, yet it still fills in status
// entries 1 to 4.
TEST(EngineLifecycle, UpdateBeforeInitialisation) {
    WLSubModuleStatus status = Poisoned();
    EXPECT_EQ(0xE02100C0u, KXWLIST_UpdatePattern(&status, 0));
    EXPECT_EQ(10u, status.entry[1]);
    EXPECT_EQ(0u, status.entry[2]);
    EXPECT_EQ(7u, status.entry[3]);
    EXPECT_EQ(7u, status.entry[4]);
}

// The first assertion holds only in a process where no owner exists yet, so this test cannot
// follow another one that leaves an owner behind.
TEST(EngineLifecycle, ClearingTheRatingFunctionCreatesTheOwnerToo) {
    ASSERT_EQ(nullptr, g_pWListModules.load());
    EXPECT_EQ(0x20000000u, PYRXEngineHelper::ResetPYRXCallFnCallback(33));
    EXPECT_NE(nullptr, g_pWListModules.load());
}

TEST(EngineLifecycle, OwnerIsCreatedOnceWhenFirstCallsRace) {
    constexpr int kThreads = 16;
    std::atomic<int> ready{0};
    std::vector<CWListModules*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            // Spins until all 16 threads have started, so that their first calls fall as close
            // together as possible.
            while (ready.load() < kThreads) {
            }
            // Each thread writes a slot of its own and the slots are read after the joins, so the
            // vector needs no lock.
            seen[t] = CWListModules::GetOrCreate();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // A set keeps equal pointers once: size 1 means that every thread got the same owner.
    EXPECT_EQ(1u, std::set<CWListModules*>(seen.begin(), seen.end()).size());
}

TEST(ModuleSwitches, StoreTheValueUnchangedAndReadItBack) {
    struct Case {
        uint32_t module;
        uint32_t stored;
        uint32_t reported;
    };
    // Values come back as stored except for module 7, where 5 reads as 0 and 1 reads as 1. Module
    // 2 gets a value above 16 bits to show that nothing is cut.
    const Case cases[] = {{2, 0x12345, 0x12345}, {3, 0, 0},   {4, 2, 2}, {5, 0, 0},
                          {6, 9, 9},             {7, 5, 0},   {7, 1, 1}, {8, 3, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(0x20000000u, KXWLIST_SetModuleEnable(c.module, c.stored)) << c.module;
        // None of the cases stores 0xFFFF, so a getter that leaves its output alone is noticed.
        uint32_t value = 0xFFFF;
        EXPECT_EQ(0x20000000u, KXWLIST_GetModuleEnable(c.module, &value)) << c.module;
        EXPECT_EQ(c.reported, value) << c.module;
    }
    CWListModules* owner = CWListModules::GetOrCreate();
    EXPECT_EQ(0x12345u, owner->m_NFC.enabled.load());
    EXPECT_EQ(1u, owner->m_GCL.dsvEnabled.load());
}

// Switch numbers run from 2 to 8, so both neighbours and the extremes are tried. A refused call
// must leave the caller's variable as it was.
TEST(ModuleSwitches, NumbersWithoutAModuleAreRefused) {
    for (uint32_t module : {0u, 1u, 9u, 0xFFFFFFFFu}) {
        EXPECT_EQ(0xE0210001u, KXWLIST_SetModuleEnable(module, 0)) << module;
        uint32_t value = 0x77;
        EXPECT_EQ(0xE0210001u, KXWLIST_GetModuleEnable(module, &value)) << module;
        EXPECT_EQ(0x77u, value);
    }
    uint32_t finished = 0x77;
    // Number 2 has a switch but no answer here; number 6 has one, which is 0 as long as nothing
    // was initialised.
    EXPECT_EQ(0xE0210001u, KXWLIST_GetModuleInitFinished(2, &finished));
    EXPECT_EQ(0x77u, finished);
    EXPECT_EQ(0x20000000u, KXWLIST_GetModuleInitFinished(6, &finished));
    EXPECT_EQ(0u, finished);
}

// Unlike KXWLIST_initEng, which keeps a 5 as it is, this setter turns 7 into 1.
TEST(ModuleSwitches, CatalogCheckSwitchIsReducedToOneOrZero) {
    EXPECT_EQ(0x20000000u, KXWLIST_SetNeedCheckCatalog(7));
    EXPECT_EQ(1u, CWListModules::GetOrCreate()->bNeedCheckCatalog.load());
    EXPECT_EQ(0x20000000u, KXWLIST_SetNeedCheckCatalog(0));
    EXPECT_EQ(0u, CWListModules::GetOrCreate()->bNeedCheckCatalog.load());
}

TEST(RootFolders, BelowTheRootWithOneSeparator) {
    struct Case {
        std::wstring root;
        bool accepted;
        std::wstring patterns;
    };
    // A separator is added only when the root lacks one. The longest accepted result has 290 + 1 +
    // 9 = 300 characters.
    const Case cases[] = {
        {L"C:\\A", true, L"C:\\A\\patterns\\"},
        {L"C:\\A\\", true, L"C:\\A\\patterns\\"},
        {L"", true, L"\\patterns\\"},
        {std::wstring(300, L'x'), false, L""},
        {std::wstring(301, L'x'), false, L""},
        {std::wstring(291, L'x'), false, L""},  // 291 + "\" + "patterns\" = 301
        {std::wstring(290, L'x'), true, std::wstring(290, L'x') + L"\\patterns\\"},
    };
    for (const Case& c : cases) {
        // Gives every case the same known folders, so that a refused root can be seen to leave
        // them unchanged.
        setRootPath(L"C:\\before");
        EXPECT_EQ(c.accepted ? 0x20000000u : 0xE0210001u, KXWLIST_SetRootFolder(c.root.c_str()))
            << c.root.size();
        if (c.accepted) {
            EXPECT_EQ(c.patterns, g_wszPatternDir);
            // Cuts the 9 characters of "patterns\" to get the root with its separator:
            // "C:\A\patterns\" becomes "C:\A\".
            const std::wstring base = c.patterns.substr(0, c.patterns.size() - 9);
            EXPECT_EQ(base + L"update\\", g_wszPatternUpdateDir);
            EXPECT_EQ(base + L"cache\\", g_wszCacheDir);
        } else {
            EXPECT_STREQ(L"C:\\before\\patterns\\", g_wszPatternDir);  // unchanged
        }
    }
}

TEST(ProcessName, FileNamePartOfTheImagePath) {
    struct Case {
        const wchar_t* path;
        std::wstring name;
    };
    const std::wstring longName(300, L'n');
    const std::wstring longPath = L"C:\\" + longName;
    // Either slash separates. Without a separator, or without a path, the output is not written; a
    // path ending in a separator writes an empty name; a name of 300 characters is cut to 256.
    const Case cases[] = {
        {L"C:\\dir/sub\\app.exe", L"app.exe"},
        {L"C:/tools/run.exe", L"run.exe"},
        {L"app.exe", L"(untouched)"},
        {L"", L"(untouched)"},
        {nullptr, L"(untouched)"},
        {L"C:\\dir\\", L""},
        {longPath.c_str(), longName.substr(0, 256)},
    };
    for (const Case& c : cases) {
        wchar_t name[kProcessNameChars + 8];
        // The preset text tells an output that was not written from one that was written as empty.
        std::wcscpy(name, L"(untouched)");
        getWLProcessName(c.path, name);
        EXPECT_EQ(c.name, name);
    }
}

// The answer is read once per process, so this test fails if anything in the same process asked
// for it earlier.
TEST(ImpersonateToUser, ReadOnceFromTheRegistryAndKept) {
    // The value is absent under the module's key (nothing in the tests writes it).
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zentrova\\WL", 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegDeleteValueW(key, L"ImpersonateToUser");
    uint32_t value = 0xFF;
    uint64_t size = 0;
    // An absent value still counts as success: the result is 0 and the size is 4.
    EXPECT_EQ(0x20000000u, WLEngineHelper::QJ_HelpGetImpersonateToUser(&value, &size));
    EXPECT_EQ(0u, value);
    EXPECT_EQ(4u, size);
    // Written afterwards: this process keeps what it read.
    const DWORD one = 1;
    RegSetValueExW(key, L"ImpersonateToUser", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    EXPECT_EQ(0x20000000u, WLEngineHelper::QJ_HelpGetImpersonateToUser(&value, &size));
    EXPECT_EQ(0u, value);
    // Removed again so that a later process does not read the 1.
    RegDeleteValueW(key, L"ImpersonateToUser");
    RegCloseKey(key);
}

// The exports around the engine's lifetime: KXWL_DeInitialize against requests in flight,
// and the module owner and the command interface kept alive under the exports that use them
// while the engine starts and stops and the interface is deleted; exceptions stopped at the
// exports, with the request gate left.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CheckFixture.h"
#include "FailingAllocation.h"
#include "InstalledSoftwareFixtures.h"
#include "ProcessLogCapture.h"
#include "USLPublishedSets.h"
#include "engine/api/BufferAccess.h"
#include "engine/api/CWListAPI.h"
#include "engine/api/RequestGate.h"
#include "engine/api/WLCommandIds.h"
#include "engine/api/WLEngineWrapper.h"
#include "engine/owner/CWListModules.h"

TEST(DeInitialize, ClosedGateAnswersNotReady) {
    ASSERT_EQ(-1, refWhiteListRequest.Value());
    EXPECT_EQ(0xE0000002u, KXWL_DeInitialize());
}

TEST(DeInitialize, WaitsWholeSecondsForARequestInFlightThenCloses) {
    ProcessLogCapture log(40);
    KXWL_Initialize(0);
    ASSERT_EQ(0, refWhiteListRequest.Value());
    auto held = std::make_unique<GateAdmission>(refWhiteListRequest);
    ASSERT_TRUE(held->Admitted());

    std::atomic<bool> done{false};
    std::chrono::steady_clock::duration elapsed{};
    std::thread closer([&] {
        const auto start = std::chrono::steady_clock::now();
        KXWL_DeInitialize();
        elapsed = std::chrono::steady_clock::now() - start;
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(1, refWhiteListRequest.Value());
    held.reset();
    closer.join();
    EXPECT_EQ(-1, refWhiteListRequest.Value());
    EXPECT_GE(elapsed, std::chrono::milliseconds(2500));
    EXPECT_LT(elapsed, std::chrono::milliseconds(4500));
    EXPECT_EQ(0xE0000002u, KXWL_DeInitialize());
    // One line per try that found the request in flight.
    EXPECT_NE(std::wstring::npos,
              log.LineOf(L"refWhiteListRequest=[1], tried #0").find(L"\tD\t[KXWL_DeInitialize]: "));
    EXPECT_TRUE(log.HasMessage(L"refWhiteListRequest=[1], tried #1"));
}

TEST(DeInitialize, GivesUpAfterSixtyTriesAndLeavesTheEngineUp) {
    KXWL_Initialize(0);
    ASSERT_EQ(0x20000000u, KXWL_SetFlagConfig(nullptr, wlflag::kSetWFP, 5));
    CWListModules* const owner = g_pWListModules.load();
    ASSERT_NE(nullptr, owner);
    auto held = std::make_unique<GateAdmission>(refWhiteListRequest);
    ASSERT_TRUE(held->Admitted());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0xE0000001u, KXWL_DeInitialize());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::seconds(58));
    // Still open, the request still counted, and the engine as it was: the same owner, its
    // hash object started and the switch set before kept (a fresh owner would report 1).
    EXPECT_EQ(1, refWhiteListRequest.Value());
    EXPECT_EQ(owner, g_pWListModules.load());
    EXPECT_EQ(1u, CWListModules::Acquire()->m_hash.initialised.load());
    uint32_t wfp = 0;
    EXPECT_EQ(0x20000000u, KXWL_GetFlagConfig(nullptr, wlflag::kGetWFP, &wfp));
    EXPECT_EQ(5u, wfp);
    // Once the request has left, the engine stops.
    held.reset();
    EXPECT_EQ(0x20000000u, KXWL_DeInitialize());
    EXPECT_EQ(nullptr, g_pWListModules.load());
}

// Six threads set and read the WFP switch through the ungated flag exports while the engine
// is initialised and de-initialised over and over and a seventh deletes the command
// interface. Every read reports 1 (a fresh owner) or a value some thread wrote (2 to 51),
// never what a freed owner or interface holds. Bounded in time and cycles, seeded.
TEST(EngineLifetime, FlagReadsSeeOnlyWrittenValuesWhileTheEngineCycles) {
    constexpr int kWriters = 6;
    constexpr int kMaxCycles = 4000;
    constexpr auto kBudget = std::chrono::seconds(6);
    constexpr uint32_t kSeed = 0x5EED0008;
    constexpr uint32_t kLowest = 2;
    constexpr uint32_t kValues = 50;

    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::atomic<long> wrong{0};
    std::atomic<uint32_t> wrongValue{0};
    std::atomic<long> deletions{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(kSeed + t);
            while (!stop.load()) {
                const uint32_t written = kLowest + random() % kValues;
                const uint32_t set = KXWL_SetFlagConfig(nullptr, wlflag::kSetWFP, written);
                uint32_t value = 0xDEAD;
                const uint32_t got = KXWL_GetFlagConfig(nullptr, wlflag::kGetWFP, &value);
                const bool known = value == 1 || (value >= kLowest && value < kLowest + kValues);
                if (set != 0x20000000u || got != 0x20000000u || !known) {
                    wrongValue = value;
                    ++wrong;
                }
                ++reads;
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load()) {
            KXWL_DeleteInstance();
            ++deletions;
            Sleep(1);
        }
    });

    int cycles = 0;
    const auto start = std::chrono::steady_clock::now();
    while (cycles < kMaxCycles && std::chrono::steady_clock::now() - start < kBudget) {
        KXWL_Initialize(0);
        EXPECT_EQ(0x20000000u, KXWL_DeInitialize());
        ++cycles;
    }
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    CWListAPI::FreeRetiredInstances();
    std::printf("%d cycles, %ld reads, %ld deletions of the command interface\n", cycles,
                reads.load(), deletions.load());
    EXPECT_EQ(0, wrong.load()) << "last wrong value " << wrongValue.load();
    EXPECT_GT(cycles, 0);
    EXPECT_GT(reads.load(), 0);
}

// Clearing the rating function after the engine stopped makes an owner (the slot lives in it):
// unloading the module frees it; the process's end leaves everything to the system.
TEST(EngineLifetime, UnloadFreesTheOwnerThatClearingTheRatingFunctionMade) {
    KXWL_Initialize(0);
    ASSERT_EQ(0x20000000u, KXWL_DeInitialize());
    ASSERT_EQ(nullptr, g_pWListModules.load());
    EXPECT_EQ(0x20000000u, KXWL_UnRegisterCallbackFunction(33));
    CWListModules* const made = g_pWListModules.load();
    ASSERT_NE(nullptr, made);
    // The owner's destruction shows in the free of the signature validator it owns (the owner
    // is over-aligned: its own block does not come through the test program's operator new).
    struct Watch {
        static void Observe(void* context, void* block) {
            auto* watch = static_cast<Watch*>(context);
            watch->freed = watch->freed || block == watch->validator;
        }
        void* validator;
        bool freed;
    } watch{made->m_dsv.get(), false};
    ASSERT_NE(nullptr, watch.validator);
    const ScopedFreeObserver observer(&Watch::Observe, &watch);
    int processEnd = 0;
    DllMain(nullptr, DLL_PROCESS_DETACH, &processEnd);
    EXPECT_FALSE(watch.freed);
    EXPECT_EQ(made, g_pWListModules.load());
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    EXPECT_TRUE(watch.freed);
    EXPECT_EQ(nullptr, g_pWListModules.load());
}

TEST(EngineLifetime, InitialiseWaitsForADeInitialisationToFinish) {
    // The lifecycle lock: an initialisation that starts while a de-initialisation waits for a
    // request in flight cannot reopen the gate under it; it runs once the owner is gone.
    KXWL_Initialize(0);
    auto held = std::make_unique<GateAdmission>(refWhiteListRequest);
    ASSERT_TRUE(held->Admitted());
    std::atomic<bool> deinitDone{false};
    std::atomic<bool> initDone{false};
    std::thread deinit([&] {
        KXWL_DeInitialize();
        deinitDone = true;
    });
    Sleep(300);  // the de-initialisation is in its retry loop
    std::thread init([&] {
        KXWL_Initialize(0);
        initDone = true;
    });
    Sleep(300);
    EXPECT_FALSE(initDone.load());
    EXPECT_FALSE(deinitDone.load());
    held.reset();
    deinit.join();
    init.join();
    // Closed by the de-initialisation, then opened by the initialisation that waited for it.
    EXPECT_EQ(0, refWhiteListRequest.Value());
    EXPECT_EQ(0x20000000u, KXWL_DeInitialize());
}

namespace {

// The check commands against the reference host through the exports, with the request gate
// open for the test.
class ExportBarrier : public checktest::CheckTest {
protected:
    void SetUp() override {
        CheckTest::SetUp();
        Api();   // the command interface made before any allocation is made to fail
        refWhiteListRequest.Open();
        input.Path(file).Code(0x08).Digest(0x11);
    }
    void TearDown() override {
        int32_t found = 0;
        EXPECT_TRUE(refWhiteListRequest.TryClose(found)) << "requests left in flight: " << found;
        CheckTest::TearDown();
    }
    // Allocates nothing itself: the allocations made to fail are the module's.
    uint32_t Check() {
        std::fill(output.begin(), output.end(), 0xEE);
        uint64_t outSize = output.size();
        return KXWL_ExecuteCommand(nullptr, wlcmd::kCheckFileByFullPathEx, input.bytes.data(),
                                   input.size, output.data(), &outSize);
    }

    checktest::CheckInput input;
    std::vector<uint8_t> output = std::vector<uint8_t>(wlcheckbuf::kOutputExSize);
};

}  // namespace

TEST_F(ExportBarrier, ACommandOutOfMemoryAnswersAndLeavesTheGate) {
    ProcessLogCapture log(20);
    {
        ScopedFailingAllocations failing(1);
        EXPECT_EQ(0xE000000Du, Check());
        EXPECT_EQ(1, failing.Failed());
    }
    EXPECT_EQ(0, refWhiteListRequest.Value());
    EXPECT_NE(std::wstring::npos,
              log.LineOf(L"out of memory").find(L"[KXWL_ExecuteCommand]: "));
    // The next request runs as usual.
    EXPECT_EQ(0x20000000u, Check());
}

TEST_F(ExportBarrier, AnythingElseThrownIsAnEngineFailure) {
    // The host's answer to the result-store read throws.
    host().SetCommandHandler(0x23200012, [](refhost::CallContext&) -> int32_t {
        throw std::runtime_error("host failure");
    });
    ProcessLogCapture log(20);
    EXPECT_EQ(0xE0210001u, Check());
    EXPECT_EQ(0, refWhiteListRequest.Value());
    EXPECT_NE(std::wstring::npos,
              log.LineOf(L"unexpected exception").find(L"[KXWL_ExecuteCommand]: "));
}

TEST_F(ExportBarrier, AnEventOutOfMemoryAnswersAndLeavesTheGate) {
    // A registry event for the installed-software sets, ready and holding nothing, naming a
    // folder that exists: the folder's normalised text is allocated.
    uslfixture::Tree tree;
    const std::wstring folder = tree.Folder(L"C:\\" + uslfixture::OwnName(L"barrier"));
    {
        OwnerRef owner = CWListModules::Acquire();
        owner->m_USL.initialised = 1;
        uslfixture::Publish(owner->m_USL.InstallSet(), {});
        uslfixture::Publish(owner->m_USL.UninstallSet(), {});
    }
    const wchar_t* keyPath = L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders";
    const std::wstring valueName = folder + L"\\";
    uint8_t event[192] = {};
    wlbuf::Store<uint32_t>(event, 12, 4);
    wlbuf::Store<uint32_t>(event, 184, 16);
    wlbuf::Store<const wchar_t*>(event, 144, keyPath);
    wlbuf::Store<const wchar_t*>(event, 160, valueName.c_str());
    ProcessLogCapture log(20);
    {
        ScopedFailingAllocations failing(1);
        EXPECT_EQ(0xE000000Du, KXWL_DispatchEvent(event));
        EXPECT_EQ(1, failing.Failed());
    }
    EXPECT_EQ(0, refWhiteListRequest.Value());
    EXPECT_NE(std::wstring::npos,
              log.LineOf(L"out of memory").find(L"[KXWL_DispatchEvent]: "));
    // Sent again, the folder is merged.
    EXPECT_EQ(0x20000000u, KXWL_DispatchEvent(event));
    OwnerRef owner = CWListModules::Acquire();
    EXPECT_EQ(1u, owner->m_USL.checkOnUSL((folder + L"\\x.exe").c_str()));
}

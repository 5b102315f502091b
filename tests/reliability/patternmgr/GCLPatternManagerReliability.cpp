// Reliability of the pattern manager's reloads: a reload interrupted at each step leaves the
// last good files byte for byte, no temporary file, the candidate where it was and checks
// answering from the last good lists; and checks on eight threads meanwhile runs alternate two
// candidates beside the signature interface's update: no crash, no deadlock, a company that
// both candidates list always found, no verdict of a list that is gone kept.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PatternManagerFixture.h"
#include "ProcessLogCapture.h"
#include "engine/modules/gcl/PatternRunLock.h"
#include "engine/operations/SignatureInterface.h"
#include "engine/operations/kestrum.h"

using mgrtest::Pattern;

namespace {

class InterruptedReload : public PatternManagerTest {
protected:
    std::wstring Current() const { return Patterns(L"Kestrum.ptn"); }
    std::wstring CurrentCatalog() const { return Patterns(L"Kestrum.cat"); }
    std::wstring Candidate() const { return Updates(L"Kestrum.ptn"); }
    std::wstring CandidateCatalog() const { return Updates(L"Kestrum.cat"); }
};

}  // namespace

TEST_F(InterruptedReload, EveryStepLeavesTheLastGoodPair) {
    enum Fault {
        kCorrupt, kOlder, kEqual, kOtherCategory, kNoItem,
        kCandidateHeld, kTargetCatalogHeld, kTargetHeld,
    };
    struct Case {
        const char* name;
        Fault fault;
        const wchar_t* logged;   // part of a line the refusal writes
    };
    const Case cases[] = {
        {"corrupt candidate", kCorrupt, L"Error!! WhiteListUpdate.ParseXml() fail"},
        {"older candidate", kOlder, L"update pattern version is smaller"},
        {"equal candidate", kEqual, L"update pattern version is smaller"},
        {"candidate of another category", kOtherCategory, L"update pattern category not correct!"},
        {"candidate without an item", kNoItem, L"update pattern has no item!"},
        {"candidate that cannot be copied", kCandidateHeld, L"Error!! CopyFileW ["},
        {"target catalog that cannot be moved", kTargetCatalogHeld, L"Error!! MoveFileExW ["},
        {"target pattern that cannot be moved", kTargetHeld, L"Error!! MoveFileExW ["},
    };
    // The current pair: a pattern and (the catalog check is off) a catalog file beside it.
    Write(Current(), Pattern("Global", 100100, {"Sentinel Co", "Current Only Co"}));
    WriteBytes(CurrentCatalog(), std::vector<uint8_t>(300, 0x11));
    ASSERT_EQ(0x20000000u, StartGCL());
    const std::vector<uint8_t> goodPattern = mgrtest::FileBytes(Current());
    const std::vector<uint8_t> goodCatalog = mgrtest::FileBytes(CurrentCatalog());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto candidate = Pattern("Global", 100200, {"Sentinel Co", "Candidate Only Co"});
        switch (c.fault) {
            case kCorrupt:
                candidate.container.crc = ptnwriter::CrcKind::Standard;
                break;
            case kOlder:
                candidate.version = "100000";
                break;
            case kEqual:
                candidate.version = "100100";
                break;
            case kOtherCategory:
                candidate.category = "VUOEM";
                break;
            case kNoItem:
                candidate.items.clear();
                break;
            default:
                break;
        }
        Write(Candidate(), candidate);
        WriteBytes(CandidateCatalog(), std::vector<uint8_t>(200, 0x22));
        const std::vector<uint8_t> offered = mgrtest::FileBytes(Candidate());
        const std::vector<uint8_t> offeredCatalog = mgrtest::FileBytes(CandidateCatalog());

        WLStatus status = 0;
        {
            const std::wstring heldPath = c.fault == kCandidateHeld       ? Candidate()
                                          : c.fault == kTargetCatalogHeld ? CurrentCatalog()
                                          : c.fault == kTargetHeld        ? Current()
                                                                          : std::wstring();
            mgrtest::HeldOpen held(heldPath);
            ASSERT_EQ(!heldPath.empty(), held.Held());
            ProcessLogCapture log(40);
            status = Update();
            bool found = false;
            for (const std::wstring& message : log.Messages()) {
                found = found || message.find(c.logged) != std::wstring::npos;
            }
            EXPECT_TRUE(found) << mgrtest::Narrow(c.logged);
        }
        // The current file held open cannot be read either: the run reports that.
        EXPECT_EQ(c.fault == kTargetHeld ? 0xE02100C8u : 0xE02100C5u, status);
        EXPECT_EQ(goodPattern, mgrtest::FileBytes(Current()));
        EXPECT_EQ(goodCatalog, mgrtest::FileBytes(CurrentCatalog()));
        EXPECT_EQ(2u, mgrtest::FilesIn(Patterns()).size()) << "a temporary file stayed";
        EXPECT_EQ(offered, mgrtest::FileBytes(Candidate()));
        EXPECT_EQ(offeredCatalog, mgrtest::FileBytes(CandidateCatalog()));
        if (c.fault == kTargetHeld) {
            // The built-in list serves until a run reads the current file again.
            EXPECT_FALSE(CheckAllows(L"Current Only Co"));
            DeleteFileW(Candidate().c_str());
            DeleteFileW(CandidateCatalog().c_str());
            EXPECT_EQ(0x20000000u, Update());
        }
        EXPECT_TRUE(CheckAllows(L"Sentinel Co"));
        EXPECT_TRUE(CheckAllows(L"Current Only Co"));
        EXPECT_FALSE(CheckAllows(L"Candidate Only Co"));
        DeleteFileW(Candidate().c_str());
        DeleteFileW(CandidateCatalog().c_str());
    }
}

namespace {

constexpr int kCheckers = 8;
constexpr int kRuns = 24;
constexpr auto kTimeLimit = std::chrono::seconds(60);

class ReloadsUnderChecks : public PatternManagerTest {};

}  // namespace

// One thread alternates candidates A and B (each newer than the last) through the update
// command's engine operation; another calls the signature interface's update beside it; eight
// threads check files of the company both list, of A's own and of B's own company, in a
// seeded order. One check is held inside the host across a swap.
TEST_F(ReloadsUnderChecks, ChecksAnswerFromWholeListsThroughAlternatingReloads) {
    // The checkers' order of companies; KX_STRESS_SEED gives another.
    const char* given = std::getenv("KX_STRESS_SEED");
    const unsigned seed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                           : 20231114u;
    std::printf("seed %u\n", seed);
    Write(Patterns(L"Kestrum.ptn"), Pattern("Global", 100000, {"Sentinel Co", "A Co"}));
    ASSERT_EQ(0x20000000u, StartGCL());
    const std::wstring companies[] = {L"Sentinel Co", L"A Co", L"B Co"};
    for (const std::wstring& company : companies) {
        ScriptCompanyFile(company);  // before the threads start
    }

    std::atomic<bool> stop{false};
    std::atomic<int> sentinelMisses{0};
    std::atomic<int> checks{0};
    std::atomic<int> runsDone{0};
    std::atomic<int> runFailures{0};
    std::atomic<int> signatureUpdates{0};

    // A check held inside the host's signer query while a run swaps the lists.
    host().HoldNextCall(kPyrxQuerySignInfo);
    std::thread heldCheck([&] { Allows(L"A Co"); });
    ASSERT_TRUE(host().WaitForHeldCall(10000));
    Write(Updates(L"Kestrum.ptn"), Pattern("Global", 100001, {"Sentinel Co", "B Co"}));
    EXPECT_EQ(0x20000000u, KXWLIST_UpdatePattern(nullptr, 0));
    EXPECT_TRUE(owner->m_GCL.IsGoodCompany(L"B Co"));
    host().ReleaseHeldCall();
    heldCheck.join();
    uint32_t verdict = 0;
    EXPECT_FALSE(owner->m_GCL.ResultCache().Lookup(FileOf(L"A Co").digest, &verdict));
    EXPECT_FALSE(Allows(L"A Co"));

    std::vector<std::thread> checkers;
    for (int t = 0; t < kCheckers; ++t) {
        checkers.emplace_back([&, t] {
            std::mt19937 random(seed + static_cast<unsigned>(t));
            while (!stop.load()) {
                const std::wstring& company = companies[random() % 3];
                const bool allowed = Allows(company);
                if (company == companies[0] && !allowed) {
                    ++sentinelMisses;
                }
                ++checks;
            }
        });
    }
    std::thread signatureUpdater([&] {
        while (!stop.load()) {
            KXDSV_UpdatePattern();
            ++signatureUpdates;
        }
    });
    const auto start = std::chrono::steady_clock::now();
    std::thread runner([&] {
        for (int i = 0; i < kRuns && std::chrono::steady_clock::now() - start < kTimeLimit; ++i) {
            const bool a = i % 2 == 0;
            {
                // The candidate is written between runs: none reads it half written.
                CriticalSectionGuard run(PatternRunLock());
                Write(Updates(L"Kestrum.ptn"),
                      Pattern("Global", 100002 + static_cast<uint32_t>(i),
                              {"Sentinel Co", a ? "A Co" : "B Co"}));
            }
            if (KXWLIST_UpdatePattern(nullptr, 0) != 0x20000000u) {
                ++runFailures;
            }
            ++runsDone;
        }
    });
    runner.join();
    stop = true;
    signatureUpdater.join();
    for (std::thread& checker : checkers) {
        checker.join();
    }

    EXPECT_EQ(kRuns, runsDone.load());
    EXPECT_EQ(0, runFailures.load());
    EXPECT_EQ(0, sentinelMisses.load());
    EXPECT_GT(checks.load(), kRuns);
    EXPECT_GT(signatureUpdates.load(), 0);
    // The last candidate (B's, the run count being even) is what the module holds, and no
    // verdict of A's list was kept: A's file is not in the cache, and its check says no.
    EXPECT_TRUE(owner->m_GCL.IsGoodCompany(L"B Co"));
    EXPECT_FALSE(owner->m_GCL.IsGoodCompany(L"A Co"));
    EXPECT_FALSE(owner->m_GCL.ResultCache().Lookup(FileOf(L"A Co").digest, &verdict));
    EXPECT_FALSE(Allows(L"A Co"));
    EXPECT_TRUE(Allows(L"B Co"));
    EXPECT_EQ(1u, mgrtest::FilesIn(Patterns()).size());
}

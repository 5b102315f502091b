// The USL step of the ordered check: a miss is an answer only when both folder sets were ready
// at their own look-ups, also while another thread reads the sets again (as a
// re-initialisation does: both released, created empty and filled again). Bounded in time and
// seeded.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "USLPublishedSets.h"
#include "engine/check/ModuleStepRuns.h"
#include "engine/owner/CWListModules.h"
#include "engine/results/WLResultStructEx.h"

namespace {

constexpr const wchar_t* kListedFolder = L"C:\\LISTED\\";
constexpr const wchar_t* kListedFile = L"C:\\Listed\\app.exe";

// An owner whose USL module counts as started, without its workers: the sets are the test's.
class USLStep : public ::testing::Test {
protected:
    void SetUp() override {
        owner = CWListModules::Acquire();
        ASSERT_TRUE(owner);
        owner->m_USL.initialised = 1;
    }
    void TearDown() override { CWListModules::Delete(std::move(owner)); }

    USLClass& usl() { return owner->m_USL; }
    ModuleStepRun Run(const wchar_t* path, WLResultStructEx& result) {
        return RunUSLStep(*owner, path, &result, 0x20, 0x20);
    }

    OwnerRef owner;
};

}  // namespace

TEST_F(USLStep, AMissIsAnAnswerOnlyAgainstReadySets) {
    struct Case {
        const char* what;
        bool installReady;
        bool uninstallReady;
        const wchar_t* path;
        bool answered;
        uint32_t resultCode;   // 0xA5A5A5A5: untouched
    };
    const Case cases[] = {
        {"neither set ready", false, false, kListedFile, false, 0xA5A5A5A5},
        {"only the install set ready, a miss there", true, false, L"C:\\Other\\x.exe", false,
         0xA5A5A5A5},
        {"only the install set ready, a match there", true, false, kListedFile, true, 1},
        {"both ready, a miss", true, true, L"C:\\Other\\x.exe", true, 0xA5A5A5A5},
        {"both ready, a path that never matches", true, true, L"C:\\Listed\\..\\x.exe", true,
         0xA5A5A5A5},
        {"neither ready, a path that never matches", false, false, L"C:\\Listed\\..\\x.exe",
         false, 0xA5A5A5A5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        usl().InstallSet().Create();
        usl().UninstallSet().Create();
        if (c.installReady) {
            uslfixture::Publish(usl().InstallSet(), {kListedFolder});
        }
        if (c.uninstallReady) {
            uslfixture::Publish(usl().UninstallSet(), {});
        }
        WLResultStructEx result;
        std::memset(&result, 0xA5, sizeof(result));
        const ModuleStepRun run = Run(c.path, result);
        EXPECT_EQ(0x20000000u, run.status);
        EXPECT_EQ(c.answered, run.answered);
        EXPECT_EQ(c.resultCode, result.resultCode);
    }
}

TEST_F(USLStep, AReReadDuringTheLookUpNeverGivesAMissAsAnAnswer) {
    // The file lies in a folder of the install set whenever that set is ready: every answer
    // the step reports is a match. Four threads check while a fifth reads both sets again and
    // again, pausing a seeded number of spins between its steps.
    uslfixture::Publish(usl().InstallSet(), {kListedFolder});
    uslfixture::Publish(usl().UninstallSet(), {});
    constexpr int kCheckers = 4;
    constexpr uint32_t kSeed = 2107;
    std::atomic<bool> stop{false};
    std::atomic<long long> runs{0};
    std::atomic<long long> missesAnswered{0};
    std::vector<std::thread> checkers;
    for (int t = 0; t < kCheckers; ++t) {
        checkers.emplace_back([&] {
            while (!stop.load()) {
                WLResultStructEx result{};
                const ModuleStepRun run = Run(kListedFile, result);
                if (run.answered && result.resultCode != 1) {
                    ++missesAnswered;
                }
                ++runs;
            }
        });
    }
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> spins(0, 2000);
    auto pause = [&] {
        for (volatile int i = spins(random); i > 0; --i) {
        }
    };
    long long rereads = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    while (std::chrono::steady_clock::now() < until && missesAnswered.load() == 0) {
        usl().InstallSet().Release();
        usl().UninstallSet().Release();
        pause();
        usl().InstallSet().Create();
        usl().UninstallSet().Create();
        pause();
        uslfixture::Publish(usl().InstallSet(), {kListedFolder});
        uslfixture::Publish(usl().UninstallSet(), {});
        pause();
        ++rereads;
    }
    stop = true;
    for (std::thread& checker : checkers) {
        checker.join();
    }
    EXPECT_EQ(0, missesAnswered.load()) << "in " << runs.load() << " runs, " << rereads
                                        << " re-reads";
    EXPECT_LT(0, runs.load());
}

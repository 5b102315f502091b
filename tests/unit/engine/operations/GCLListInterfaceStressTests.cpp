// The good-company list interface under load, bounded in time and seeded: iterators walked,
// abandoned and destroyed while other threads add and remove companies; and the legacy check's
// list cache read and filled by checks while its size is set again and again and the list
// changes. Each run's seed is printed; a seed that ever failed belongs in kRegressionSeeds, which
// every run replays first. KX_STRESS_SEED sets the run's own seed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SignatureFixture.h"
#include "Watchdog.h"
#include "engine/check/KXWLIST_CheckFile.h"
#include "engine/check/WLLegacyResult.h"
#include "engine/modules/gcl/GCLIterator.h"
#include "engine/operations/kestrum.h"

namespace {

constexpr uint32_t kSuccess = 0x20000000;
constexpr uint8_t kPoison = 0xEE;
constexpr uint32_t kPoisonWord = 0xEEEEEEEE;

// Seeds that once failed a run (0x13B0001 caught a walker of this test stepping a destroyed
// handle that another walker's new iterator had taken); each is replayed for a short run.
constexpr uint32_t kRegressionSeeds[] = {0x13B0001};
constexpr uint32_t kDefaultSeed = 0x13B;

uint32_t RunSeed() {
    const char* text = std::getenv("KX_STRESS_SEED");
    return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : kDefaultSeed;
}

class GCLListStress : public SignatureTest {
protected:
    void SetUp() override {
        SignatureTest::SetUp();
        ASSERT_EQ(kSuccess, StartGCL());
    }
};

// Every company name that any thread may add, the built-in ones and one too long to return.
std::vector<std::wstring> Universe() {
    std::vector<std::wstring> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back(L"Co " + std::to_wstring(100 + i));
    }
    names.push_back(std::wstring(257, L'L'));
    names.push_back(L"Microsoft Corporation");
    names.push_back(L"Zentrova, Inc.");
    return names;
}

struct IteratorRun {
    long walks = 0;
    long steps = 0;
    long restarts = 0;
    long violations = 0;
    long long longestMs = 0;
};

// Six walkers and two changers for `duration`.
IteratorRun RunIterators(uint32_t seed, std::chrono::milliseconds duration) {
    const std::vector<std::wstring> universe = Universe();
    const std::set<std::wstring> known(universe.begin(), universe.end());
    Watchdog watchdog;
    std::atomic<bool> stop{false};
    std::atomic<long> walks{0}, steps{0}, restarts{0}, violations{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 6; ++w) {
        threads.emplace_back([&, w] {
            std::mt19937 random(seed + w);
            while (!stop.load()) {
                uint64_t handle = 0;
                if (watchdog.Time([&] { return KXWLIST_GCL_CreateGCLIterator(&handle); }) !=
                    kSuccess) {
                    ++violations;
                    continue;
                }
                std::wstring previous;   // names of one run over one list come in ascending order
                for (int i = 0; i < 300; ++i) {
                    GCLIteratorEntry entry;
                    std::memset(&entry, kPoison, sizeof(entry));
                    const WLStatus status = watchdog.Time(
                        [&] { return KXWLIST_GCL_IncrementGCLIterator(handle, &entry); });
                    ++steps;
                    if (status != kSuccess) {
                        ++violations;
                        break;
                    }
                    if (entry.ok == 0 && entry.hasName == kPoisonWord &&
                        entry.isLast == kPoisonWord) {
                        ++restarts;    // stale: the walk starts again
                        previous.clear();
                        continue;
                    }
                    if (entry.ok == 1 && entry.hasName == 1) {
                        const std::wstring name(entry.name, wcsnlen(entry.name, 257));
                        if (name.size() > 256 || known.count(name) == 0 ||
                            (!previous.empty() && !(previous < name))) {
                            ++violations;
                        }
                        previous = name;
                    } else if (entry.ok != 0 || entry.hasName != 0 ||
                               (entry.isLast != 0 && entry.isLast != 1)) {
                        ++violations;
                    }
                    if (entry.isLast == 1) {
                        break;
                    }
                }
                ++walks;
                if (random() % 8 == 0) {
                    continue;   // abandoned: left to the module's end
                }
                watchdog.Time([&] { return KXWLIST_GCL_DestroyGCLIterator(handle); });
                // A handle the map cannot hold (iterators lie on aligned addresses) is refused,
                // never followed. (A destroyed handle is not stepped here: its address may
                // already be another walker's new iterator, whose restart that step would take.)
                GCLIteratorEntry entry;
                if (random() % 4 == 0 &&
                    KXWLIST_GCL_IncrementGCLIterator(handle | 1, &entry) != 0xE0210001u) {
                    ++violations;
                }
            }
        });
    }
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&, c] {
            std::mt19937 random(seed + 100 + c);
            while (!stop.load()) {
                const std::wstring& name = universe[random() % universe.size()];
                const uint32_t pick = random() % 100;
                WLStatus status = kSuccess;
                if (pick < 55) {
                    status = watchdog.Time([&] { return KXWLIST_GCL_AddGoodCompany(name.c_str()); });
                } else if (pick < 97) {
                    status = watchdog.Time(
                        [&] { return KXWLIST_GCL_RemoveGoodCompany(name.c_str()); });
                    status = status == 0xE0210001u ? kSuccess : status;   // an empty list
                } else {
                    status = watchdog.Time([] { return KXWLIST_GCL_RemoveALLGoodCompany(); });
                }
                violations += status != kSuccess;
                std::this_thread::yield();
            }
        });
    }
    std::this_thread::sleep_for(duration);
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    return {walks.load(), steps.load(), restarts.load(), violations.load(), watchdog.Longest()};
}

}  // namespace

TEST_F(GCLListStress, IteratorsWhileCompaniesChange) {
    for (uint32_t seed : kRegressionSeeds) {
        SCOPED_TRACE(seed);
        const IteratorRun run = RunIterators(seed, std::chrono::milliseconds(500));
        EXPECT_EQ(0, run.violations);
    }
    const uint32_t seed = RunSeed();
    std::printf("iterator stress seed 0x%X\n", seed);
    const IteratorRun run = RunIterators(seed, std::chrono::milliseconds(2500));
    std::printf("walks %ld, steps %ld, restarts %ld, longest call %lld ms\n", run.walks,
                run.steps, run.restarts, run.longestMs);
    EXPECT_EQ(0, run.violations);
    EXPECT_GT(run.walks, 100);
    EXPECT_GT(run.restarts, 0);
    EXPECT_LT(run.longestMs, 5000);
    // The abandoned iterators go with the module's end.
    EXPECT_GT(owner->m_GCL.OpenIterators(), 0u);
    ASSERT_EQ(kSuccess, owner->m_GCL.deinitialize());
    EXPECT_EQ(0u, owner->m_GCL.OpenIterators());
}

namespace {

constexpr int kCheckers = 6;

struct CacheRun {
    long checks = 0;
    long wrong = 0;
    long overfull = 0;
    long resizes = 0;
    long long longestMs = 0;
};

// Six threads check 64 files signed by a good company while one sets the list cache's size
// and one changes the list (without touching the good company) for `duration`.
CacheRun RunListCache(uint32_t seed, std::chrono::milliseconds duration,
                      const std::vector<std::wstring>& paths) {
    Watchdog watchdog;
    std::atomic<bool> stop{false};
    std::atomic<long> checks{0}, wrong{0}, overfull{0}, resizes{0};
    OwnerRef owner = CWListModules::Acquire();
    ListResultCache& cache = owner->m_GCL.LegacyResultCache();
    std::vector<std::thread> threads;
    for (int t = 0; t < kCheckers; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(seed + t);
            while (!stop.load()) {
                const std::size_t i = random() % paths.size();
                uint8_t sha1[20] = {};
                std::memcpy(sha1, &i, sizeof(i));
                sha1[19] = 0xC5;
                const uint8_t md5[16] = {};
                uint32_t result[5] = {};
                const WLStatus status = watchdog.Time([&] {
                    return KXWLIST_CheckFile(paths[i].c_str(), nullptr, md5, sha1, 0x04,
                                             reinterpret_cast<WLLegacyResult*>(result));
                });
                ++checks;
                wrong += status != kSuccess || result[1] != wllegacy::kListMatched ||
                         result[4] != wllegacy::kMatched;
                // A digest is added only when no entry holds it, so it has at most one entry
                // per checker that missed it at the same time.
                overfull += cache.Count() > static_cast<int32_t>(paths.size()) * kCheckers;
            }
        });
    }
    threads.emplace_back([&] {
        std::mt19937 random(seed + 50);
        const int32_t sizes[] = {-5, 0, 5, 10, 15, 19, 20, 21, 40, 63, 100, 4096, 5000};
        while (!stop.load()) {
            const int32_t size = sizes[random() % (sizeof(sizes) / sizeof(sizes[0]))];
            wrong += watchdog.Time([&] { return KXWLIST_GCL_SetCacheSize(size); }) != kSuccess;
            ++resizes;
            std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {
        std::mt19937 random(seed + 60);
        while (!stop.load()) {
            const std::wstring name = L"Changing Co " + std::to_wstring(random() % 4);
            watchdog.Time([&] { return KXWLIST_GCL_AddGoodCompany(name.c_str()); });
            watchdog.Time([&] { return KXWLIST_GCL_RemoveGoodCompany(name.c_str()); });
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::this_thread::sleep_for(duration);
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    return {checks.load(), wrong.load(), overfull.load(), resizes.load(), watchdog.Longest()};
}

}  // namespace

TEST_F(GCLListStress, TheListCacheWhileItIsResizedAndTheListChanges) {
    owner->m_RCL.enabled = 0;   // the checks go straight to GCL
    std::vector<std::wstring> paths;
    for (std::size_t i = 0; i < 64; ++i) {
        paths.push_back(L"C:\\kxstress\\f" + std::to_wstring(i) + L".exe");
        uint8_t digest[20] = {};
        std::memcpy(digest, &i, sizeof(i));
        digest[19] = 0xC5;
        Script(paths.back(), {Signer(L"Zentrova, Inc.")}, digest);
    }
    for (uint32_t seed : kRegressionSeeds) {
        SCOPED_TRACE(seed);
        const CacheRun run = RunListCache(seed, std::chrono::milliseconds(500), paths);
        EXPECT_EQ(0, run.wrong);
        EXPECT_EQ(0, run.overfull);
    }
    const uint32_t seed = RunSeed();
    std::printf("list cache stress seed 0x%X\n", seed);
    const CacheRun run = RunListCache(seed, std::chrono::milliseconds(2500), paths);
    std::printf("checks %ld, resizes %ld, longest call %lld ms\n", run.checks, run.resizes,
                run.longestMs);
    EXPECT_EQ(0, run.wrong);
    EXPECT_EQ(0, run.overfull);
    EXPECT_GT(run.checks, 1000);
    EXPECT_GT(run.resizes, 100);
    EXPECT_LT(run.longestMs, 5000);
    // Afterwards the cache works as before: a capacity of 20 (batch 1) holds 20.
    ASSERT_EQ(kSuccess, KXWLIST_GCL_SetCacheSize(20));
    owner->m_GCL.LegacyResultCache().Clear();
    for (std::size_t i = 0; i < 30; ++i) {
        uint8_t sha1[20] = {};
        std::memcpy(sha1, &i, sizeof(i));
        sha1[19] = 0xC5;
        const uint8_t md5[16] = {};
        ASSERT_EQ(kSuccess, KXWLIST_CheckFile(paths[i].c_str(), nullptr, md5, sha1, 0x04, nullptr));
    }
    EXPECT_EQ(20, owner->m_GCL.LegacyResultCache().Count());
}

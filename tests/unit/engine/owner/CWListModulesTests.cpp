// The module owner's lifetime: one owner for racing first calls, holds that keep it alive
// across its deletion, and a fresh owner for the calls that come after.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "FailingAllocation.h"
#include "engine/owner/CWListModules.h"

TEST(OwnerLifetime, OneOwnerWhenFirstCallsRace) {
    constexpr int kThreads = 16;
    std::atomic<int> ready{0};
    std::vector<OwnerRef> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) {
            }
            seen[t] = CWListModules::Acquire();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<CWListModules*> owners;
    for (const OwnerRef& owner : seen) {
        owners.insert(owner.get());
    }
    EXPECT_EQ(1u, owners.size());
    EXPECT_EQ(g_pWListModules.load(), *owners.begin());
}

TEST(OwnerLifetime, DeletionUnpublishesAtOnceAndWaitsForTheHolds) {
    OwnerRef held = CWListModules::Acquire();
    ASSERT_TRUE(held);
    CWListModules* first = held.get();
    held->m_WFP.enabled = 42;

    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        CWListModules::Delete(CWListModules::Acquire());
        deleted = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_pWListModules.load() == first && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_NE(first, g_pWListModules.load()) << "not unpublished";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(deleted.load()) << "deleted under a hold";

    {
        // Meanwhile the next call gets a fresh owner (the owner lock is not held while the
        // deletion waits), and the held one is still whole.
        OwnerRef fresh = CWListModules::Acquire();
        ASSERT_TRUE(fresh);
        EXPECT_NE(first, fresh.get());
        EXPECT_EQ(1u, fresh->m_WFP.enabled.load());
    }
    EXPECT_EQ(42u, held->m_WFP.enabled.load());
    held.reset();
    deleter.join();
    EXPECT_TRUE(deleted.load());
}

TEST(OwnerLifetime, HoldsMoveAndNestWithoutEndingEarly) {
    OwnerRef outer = CWListModules::Acquire();
    CWListModules* owner = outer.get();
    OwnerRef moved = std::move(outer);
    EXPECT_FALSE(outer);
    {
        OwnerRef nested = CWListModules::Acquire();
        EXPECT_EQ(owner, nested.get());
    }
    OwnerRef assigned;
    assigned = std::move(moved);
    EXPECT_EQ(owner, assigned.get());

    // The deletion takes the caller's hold and finds no other: it does not wait.
    const auto start = std::chrono::steady_clock::now();
    CWListModules::Delete(std::move(assigned));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(nullptr, g_pWListModules.load());
    CWListModules::Delete(OwnerRef());  // nothing held: nothing to do
}

TEST(OwnerLifetime, DeletionEndsWhileOtherThreadsKeepAcquiring) {
    // Each of four threads always holds an owner: it acquires the next hold before it gives
    // the last one back, without pause. Once the owner is unpublished their next holds are on
    // the fresh one, so the deletion waits only for the holds on its own owner.
    constexpr int kThreads = 4;
    OwnerRef first = CWListModules::Acquire();
    ASSERT_TRUE(first);
    CWListModules* const retiring = first.get();
    std::atomic<bool> stop{false};
    std::atomic<int> holding{0};
    std::atomic<long long> acquired{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            OwnerRef current = CWListModules::Acquire();
            ++holding;
            while (!stop.load()) {
                OwnerRef next = CWListModules::Acquire();
                current = std::move(next);
                ++acquired;
            }
        });
    }
    while (holding.load() < kThreads) {
        std::this_thread::yield();
    }

    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        CWListModules::Delete(std::move(first));
        deleted = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!deleted.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool deletedInTime = deleted.load();
    const long long acquiredThen = acquired.load();
    stop = true;   // lets a deletion still waiting end, too
    for (std::thread& thread : threads) {
        thread.join();
    }
    deleter.join();
    EXPECT_TRUE(deletedInTime) << "the deletion still waited after 10 s of steady holds";
    EXPECT_LT(0, acquiredThen);
    EXPECT_NE(retiring, g_pWListModules.load());
    CWListModules::Delete(CWListModules::Acquire());
}

namespace {

// Records whether `watched` was freed on this thread. The owner itself is over-aligned (its
// block does not come through the test program's operator new): its destruction shows in the
// free of the signature validator it owns.
struct FreeWatch {
    static void Observe(void* context, void* block) {
        auto* watch = static_cast<FreeWatch*>(context);
        watch->freed = watch->freed || block == watch->watched;
    }
    void* watched = nullptr;
    bool freed = false;
};

}  // namespace

TEST(OwnerLifetime, UnloadFreesAnOwnerOnlyWhenNothingInItRuns) {
    // Each started part keeps the owner at unload: its workers may still run.
    struct Part {
        const char* name;
        std::atomic<uint32_t>& (*flag)(CWListModules&);
    };
    const Part parts[] = {
        {"NFC", [](CWListModules& o) -> std::atomic<uint32_t>& { return o.m_NFC.initialised; }},
        {"GCL", [](CWListModules& o) -> std::atomic<uint32_t>& { return o.m_GCL.initialised; }},
        {"RCL", [](CWListModules& o) -> std::atomic<uint32_t>& { return o.m_RCL.initialised; }},
        {"USL", [](CWListModules& o) -> std::atomic<uint32_t>& { return o.m_USL.initialised; }},
        {"WFP", [](CWListModules& o) -> std::atomic<uint32_t>& { return o.m_WFP.initialised; }},
        {"EFL", [](CWListModules& o) -> std::atomic<uint32_t>& { return o.m_EFL.initialised; }},
        {"AFI", [](CWListModules& o) -> std::atomic<uint32_t>& { return o.m_AFI.initialised; }},
        {"hash", [](CWListModules& o) -> std::atomic<uint32_t>& { return o.m_hash.initialised; }},
    };
    CWListModules::FreeIdleAtUnload();  // none published: none made either
    EXPECT_EQ(nullptr, g_pWListModules.load());

    CWListModules* owner = CWListModules::Acquire().get();
    ASSERT_NE(nullptr, owner);
    FreeWatch watch;
    watch.watched = owner->m_dsv.get();
    ASSERT_NE(nullptr, watch.watched);
    const ScopedFreeObserver observer(&FreeWatch::Observe, &watch);
    for (const Part& part : parts) {
        part.flag(*owner) = 1;
        CWListModules::FreeIdleAtUnload();
        ASSERT_FALSE(watch.freed) << part.name;
        ASSERT_EQ(owner, g_pWListModules.load()) << part.name;
        part.flag(*owner) = 0;
    }
    CWListModules::FreeIdleAtUnload();
    EXPECT_TRUE(watch.freed);
    EXPECT_EQ(nullptr, g_pWListModules.load());
}

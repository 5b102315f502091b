// The striped reader/writer lock: a writer waits for the readers inside, readers arriving
// while a writer holds or waits wait for it, and under seeded contention no reader ever sees a
// writer and no two writers meet.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <vector>

#include "LockTestThread.h"
#include "common/StripedSharedLock.h"

TEST(StripedSharedLock, AWriterWaitsForTheReadersInsideAndNewReadersWaitForIt) {
    StripedSharedLock lock;
    LockTestThread reader, writer, lateReader;
    uint32_t stripe = 0;
    ASSERT_TRUE(reader.Run([&] { stripe = lock.LockShared(); }));
    std::atomic<bool> written{false};
    writer.Post([&] {
        lock.Lock();
        written = true;
    });
    Sleep(50);
    EXPECT_FALSE(writer.IsIdle());  // the reader is inside
    std::atomic<bool> lateInside{false};
    lateReader.Post([&] {
        const uint32_t late = lock.LockShared();
        lateInside = true;
        EXPECT_TRUE(written.load());
        lock.UnlockShared(late);
    });
    Sleep(50);
    EXPECT_FALSE(lateReader.IsIdle());  // the writer waits: no reader gets in meanwhile

    ASSERT_TRUE(reader.Run([&] { lock.UnlockShared(stripe); }));
    ASSERT_TRUE(writer.WaitIdle());
    EXPECT_TRUE(written.load());
    Sleep(20);
    EXPECT_FALSE(lateInside.load());  // held by the writer
    ASSERT_TRUE(writer.Run([&] { lock.Unlock(); }));
    ASSERT_TRUE(lateReader.WaitIdle());
    EXPECT_TRUE(lateInside.load());
}

TEST(StripedSharedLock, ReadersOfOneStripeAndOfManyStripesShareTheLock) {
    StripedSharedLock lock;
    // Two holds on this thread's stripe (no writer between them), and holds of other threads.
    const uint32_t first = lock.LockShared();
    const uint32_t second = lock.LockShared();
    EXPECT_EQ(first, second);
    std::vector<std::unique_ptr<LockTestThread>> others;
    std::vector<uint32_t> stripes(6);
    for (int t = 0; t < 6; ++t) {
        others.push_back(std::make_unique<LockTestThread>());
        ASSERT_TRUE(others.back()->Run([&, t] { stripes[t] = lock.LockShared(); }));
    }
    for (int t = 0; t < 6; ++t) {
        ASSERT_TRUE(others[t]->Run([&, t] { lock.UnlockShared(stripes[t]); }));
    }
    lock.UnlockShared(second);
    lock.UnlockShared(first);
    LockTestThread writer;
    ASSERT_TRUE(writer.Run([&] {
        lock.Lock();
        lock.Unlock();
    }));
}

// Sixteen threads, seeded: most read, some write. A value that only writers change, in two
// steps with a pause between, is never seen half changed, and every thread ends in time.
TEST(StripedSharedLock, SixteenThreadsKeepExclusionAndEveryoneGetsThrough) {
    for (const uint32_t seed : {7u, 0xFEEDu}) {
        StripedSharedLock lock;
        std::atomic<int> writersInside{0};
        std::atomic<int> readersInside{0};
        std::atomic<int> violations{0};
        uint64_t guarded = 0;
        std::vector<std::unique_ptr<LockTestThread>> threads;
        for (int t = 0; t < 16; ++t) {
            threads.push_back(std::make_unique<LockTestThread>());
            threads.back()->Post([&, t] {
                uint32_t random = seed * 0x9E3779B9u + static_cast<uint32_t>(t) * 0x85EBCA6Bu;
                for (int i = 0; i < 3000; ++i) {
                    random = random * 1664525u + 1013904223u;
                    if ((random >> 24) % 16 == 0) {
                        const StripedExclusiveHold hold(lock);
                        if (++writersInside != 1 || readersInside.load() != 0) {
                            ++violations;
                        }
                        ++guarded;
                        if ((random & 0x300) == 0) {
                            SwitchToThread();
                        }
                        ++guarded;
                        --writersInside;
                    } else {
                        const StripedSharedHold hold(lock);
                        ++readersInside;
                        if (writersInside.load() != 0 || guarded % 2 != 0) {
                            ++violations;
                        }
                        if ((random & 0x700) == 0) {
                            SwitchToThread();
                        }
                        --readersInside;
                    }
                }
            });
        }
        for (auto& thread : threads) {
            ASSERT_TRUE(thread->WaitIdle(30000)) << "seed " << seed << ": a thread never ended";
        }
        EXPECT_EQ(0, violations.load()) << "seed " << seed;
        EXPECT_EQ(0u, guarded % 2) << "seed " << seed;
    }
}

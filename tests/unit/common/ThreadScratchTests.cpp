// Per-thread objects reused from call to call: the same object (with what it holds) for each
// lease on one thread, a fresh one for a lease nested on that thread, one per thread, freed
// when the thread ends and, for the threads still running, when the slot's owner ends; the
// thread's last error kept, and memory running out answered by an empty lease.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "FailingAllocation.h"
#include "LockTestThread.h"
#include "common/ThreadScratch.h"

namespace {

std::atomic<int> g_live{0};

// Counts the objects alive, and holds a buffer that grows like a real user's.
struct Counted {
    Counted() { ++g_live; }
    ~Counted() { --g_live; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    std::vector<int> buffer;
    int uses = 0;
};

}  // namespace

TEST(ThreadScratch, OneThreadGetsItsObjectBackAsItLeftIt) {
    const int before = g_live.load();
    {
        ThreadScratch<Counted> scratch;
        const int* data = nullptr;
        {
            ScratchLease<Counted> first = scratch.Lease();
            ASSERT_TRUE(first);
            EXPECT_FALSE(first.IsFresh());
            first->buffer.assign(100, 7);
            first->uses = 1;
            data = first->buffer.data();
        }
        {
            ScratchLease<Counted> second = scratch.Lease();
            ASSERT_TRUE(second);
            EXPECT_EQ(1, second->uses);
            second->buffer.clear();
            second->buffer.resize(100);
            EXPECT_EQ(data, second->buffer.data()) << "the buffer is reused, not allocated again";
        }
        EXPECT_EQ(before + 1, g_live.load());
    }
    EXPECT_EQ(before, g_live.load()) << "the calling thread's object goes with its slot";
}

TEST(ThreadScratch, ALeaseNestedOnTheThreadGetsAFreshObjectOfItsOwn) {
    ThreadScratch<Counted> scratch;
    ScratchLease<Counted> outer = scratch.Lease();
    ASSERT_TRUE(outer);
    outer->uses = 5;
    const int withOuter = g_live.load();
    {
        ScratchLease<Counted> nested = scratch.Lease();
        ASSERT_TRUE(nested);
        EXPECT_TRUE(nested.IsFresh());
        EXPECT_NE(&*outer, &*nested);
        EXPECT_EQ(0, nested->uses);
        EXPECT_EQ(withOuter + 1, g_live.load());
    }
    EXPECT_EQ(withOuter, g_live.load()) << "the nested lease's object ends with it";
    EXPECT_EQ(5, outer->uses);
}

TEST(ThreadScratch, EachThreadHasItsOwnObjectFreedWhenTheThreadEnds) {
    ThreadScratch<Counted> scratch;
    const int before = g_live.load();
    Counted* seen[2] = {};
    for (int t = 0; t < 2; ++t) {
        std::thread([&scratch, &seen, t] {
            ScratchLease<Counted> lease = scratch.Lease();
            ASSERT_TRUE(lease);
            EXPECT_EQ(0, lease->uses) << "a thread starts with an object of its own";
            lease->uses = 1;
            seen[t] = &*lease;
        }).join();
        EXPECT_EQ(before, g_live.load()) << "thread " << t << "'s object outlived the thread";
    }
    EXPECT_NE(nullptr, seen[0]);
}

TEST(ThreadScratch, TheSlotsOwnerFreesTheObjectsOfThreadsStillRunning) {
    auto scratch = std::make_unique<ThreadScratch<Counted>>();
    const int before = g_live.load();
    LockTestThread running;
    ASSERT_TRUE(running.Run([&scratch] {
        ScratchLease<Counted> lease = scratch->Lease();
        EXPECT_TRUE(lease);
    }));
    EXPECT_EQ(before + 1, g_live.load());
    scratch.reset();
    EXPECT_EQ(before, g_live.load());
    // The thread then ends without freeing it twice (the process would fail on the heap).
}

TEST(ThreadScratch, ALeaseKeepsTheThreadsLastError) {
    ThreadScratch<Counted> scratch;
    for (int round = 0; round < 2; ++round) {  // the first lease makes the object
        SetLastError(1234);
        ScratchLease<Counted> lease = scratch.Lease();
        EXPECT_EQ(1234u, GetLastError()) << "round " << round;
    }
}

TEST(ThreadScratch, MemoryRunningOutGivesAnEmptyLeaseAndTheNextLeaseWorks) {
    ThreadScratch<Counted> scratch;
    {
        ScopedFailingAllocations outOfMemory(2);
        ScratchLease<Counted> lease = scratch.Lease();
        EXPECT_FALSE(lease);
        EXPECT_GE(outOfMemory.Failed(), 1);
    }
    ScratchLease<Counted> lease = scratch.Lease();
    ASSERT_TRUE(lease);
    EXPECT_FALSE(lease.IsFresh());
}

// Per-thread objects reused from call to call: the same object (with what it holds) for each
// lease on one thread, a fresh one for a lease nested on that thread, one per thread, freed
// when the thread ends and, for the threads still running, when the slot's owner ends (but
// not at the process's end); the thread's last error kept, memory running out answered by an
// empty lease, and a slot that could not be had told once.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FailingAllocation.h"
#include "LockTestThread.h"
#include "ProcessLogCapture.h"
#include "common/ProcessExit.h"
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

// At the process's end the slot's owner frees nothing: the objects of the other threads (which
// the system has ended by then) stay where they are. Here the thread still runs, and its own
// end frees its object through the slot, which stays allocated.
TEST(ThreadScratch, AtTheProcessesEndTheSlotsOwnerLeavesEveryThreadsObject) {
    struct Case {
        bool processEnding;
        int leftAfterTheOwner;   // objects alive once the owner has ended
    };
    for (const Case c : {Case{false, 0}, Case{true, 1}}) {
        SCOPED_TRACE(c.processEnding ? "the process ends" : "an unload");
        const int before = g_live.load();
        {
            auto scratch = std::make_unique<ThreadScratch<Counted>>();
            LockTestThread running;
            ASSERT_TRUE(running.Run([&scratch] {
                ScratchLease<Counted> lease = scratch->Lease();
                EXPECT_TRUE(lease);
            }));
            ASSERT_EQ(before + 1, g_live.load());
            {
                std::optional<processexit::ScopedDeclaredForTesting> ending;
                if (c.processEnding) {
                    ending.emplace();
                }
                scratch.reset();
            }
            EXPECT_EQ(before + c.leftAfterTheOwner, g_live.load());
        }
        EXPECT_EQ(before, g_live.load()) << "the thread's end frees what it left";
    }
}

// Every fibre-local slot taken: a ThreadScratch made then has none, each lease gets an object
// of its own, and the failed FlsAlloc is logged once, at the first lease.
TEST(ThreadScratch, WithoutASlotEveryLeaseIsFreshAndTheFailureIsLoggedOnce) {
    ProcessLogCapture capture(20);
    std::vector<DWORD> taken;
    for (DWORD slot = FlsAlloc(nullptr); slot != FLS_OUT_OF_INDEXES; slot = FlsAlloc(nullptr)) {
        taken.push_back(slot);
    }
    auto scratch = std::make_unique<ThreadScratch<Counted>>();
    for (DWORD slot : taken) {
        FlsFree(slot);
    }
    for (int round = 0; round < 2; ++round) {
        ScratchLease<Counted> lease = scratch->Lease();
        ASSERT_TRUE(lease);
        EXPECT_TRUE(lease.IsFresh()) << "round " << round;
    }
    int failureLines = 0;
    for (const std::wstring& message : capture.Messages()) {
        failureLines += message.rfind(L"FlsAlloc() failed, GetLastError() = ", 0) == 0 &&
                        message.find(L"; every use makes an object of its own") !=
                            std::wstring::npos;
    }
    EXPECT_EQ(1, failureLines);
}

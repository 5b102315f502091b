// The re-entrant reader/writer lock: nesting, upgrades, writer preference and hand-over, with
// the threads ordered step by step; then the invariants under contention. Every case runs with
// the counts in the lock's TLS slot and, with every slot of the process taken while the lock
// is made, in its map; and with the system's events and with events that cannot be created.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "FailingAllocation.h"
#include "LockTestThread.h"
#include "ProcessLogCapture.h"
#include "TlsSlotsTaken.h"
#include "common/ProcessExit.h"
#include "common/RecursiveRWLock.h"

namespace {

using State = RecursiveRWLock::State;

void ExpectIdle(const RecursiveRWLock& lock) {
    const State state = lock.Snapshot();
    EXPECT_EQ(0u, state.writerCount);
    EXPECT_EQ(0u, state.readerCount);
    EXPECT_EQ(0u, state.waitingReaderCount);
    EXPECT_EQ(0u, state.threadsHolding);
    EXPECT_EQ(0u, state.callerHoldCount);
    EXPECT_FALSE(state.writerEventPresent);
    EXPECT_FALSE(state.readerEventPresent);
}

// An event factory that always fails, as the system does when it is out of resources.
HANDLE FailToCreateEvent(BOOL) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// A lock made while no TLS slot is left: it keeps the counts in its map.
std::unique_ptr<RecursiveRWLock> MakeLockWithoutSlot() {
    const ScopedTlsSlotsTaken taken;
    return std::make_unique<RecursiveRWLock>();
}

struct LockMode {
    bool countsInSlot;
    bool eventsFail;
};

class RecursiveRWLockTest : public ::testing::TestWithParam<LockMode> {
protected:
    RecursiveRWLockTest()
        : holder(GetParam().countsInSlot ? std::make_unique<RecursiveRWLock>()
                                         : MakeLockWithoutSlot()),
          lock(*holder) {}
    void SetUp() override {
        ASSERT_EQ(GetParam().countsInSlot, lock.Snapshot().countsInThreadSlot);
        if (GetParam().eventsFail) {
            failingEvents.emplace(&FailToCreateEvent);
        }
    }
    void TearDown() override {
        failingEvents.reset();
        ExpectIdle(lock);
    }

    // Polls snapshots until the condition holds. Tests use it to be sure that a posted thread has
    // really queued up in the lock before they go on; without it the order of the threads would be
    // left to chance. The condition is a plain function pointer, so the lambdas passed in cannot
    // capture.
    bool WaitForState(bool (*condition)(const State&)) {
        return WaitUntil([&] { return condition(lock.Snapshot()); });
    }

    std::optional<RecursiveRWLock::ScopedEventFactory> failingEvents;
    std::unique_ptr<RecursiveRWLock> holder;
    RecursiveRWLock& lock;
};

TEST_P(RecursiveRWLockTest, NestedReadsCountOnceAndLeaveNoEntry) {
    lock.ReadLock();
    lock.ReadLock();
    State state = lock.Snapshot();
    // `readerCount` counts threads, not calls: two nested reads leave it at 1, while the thread's
    // own hold count goes to 2.
    EXPECT_EQ(1u, state.readerCount);
    EXPECT_EQ(2u, state.callerHoldCount);
    EXPECT_EQ(1u, state.threadsHolding);
    lock.ReadUnlock();
    // The thread stays counted as a reader until its last read is released.
    EXPECT_EQ(1u, lock.Snapshot().readerCount);
    lock.ReadUnlock();
    ExpectIdle(lock);
}

TEST_P(RecursiveRWLockTest, ReadInsideWriteOnlyCounts) {
    lock.WriteLock();
    lock.ReadLock();
    State state = lock.Snapshot();
    // A read taken by the writer goes into its own hold count only. Were the thread counted as a
    // reader too, it would be in its own way.
    EXPECT_EQ(0u, state.readerCount);
    EXPECT_EQ(1u, state.writerCount);
    // The hold count keeps reads in the low 16 bits and writes in the high 16: 0x10001 is one
    // write and one read, and 0x20001 below is two writes and one read.
    EXPECT_EQ(0x10001u, state.callerHoldCount);
    lock.WriteLock();  // nested write
    EXPECT_EQ(0x20001u, lock.Snapshot().callerHoldCount);
    EXPECT_EQ(1u, lock.Snapshot().writerCount);
    lock.WriteUnlock();
    // Holds need not be released in reverse order. The count goes 0x20001, 0x10001, 0x10000, 0,
    // and TearDown checks that nothing remains.
    lock.ReadUnlock();
    lock.WriteUnlock();
}

TEST_P(RecursiveRWLockTest, ReleasesOfUnheldModesChangeNothing) {
    // The thread has no hold at all here; a release must neither wrap a counter below zero nor
    // create an entry for the thread.
    lock.ReadUnlock();
    lock.WriteUnlock();
    ExpectIdle(lock);

    lock.ReadLock();
    lock.WriteUnlock();  // holds reads only
    State state = lock.Snapshot();
    EXPECT_EQ(1u, state.callerHoldCount);
    EXPECT_EQ(1u, state.readerCount);
    EXPECT_EQ(0u, state.writerCount);
    lock.ReadUnlock();
    ExpectIdle(lock);

    lock.WriteLock();
    // A borrow from the empty low half would turn 0x10000 into 0xFFFF, losing the write and
    // inventing reads. The count must stay as it is.
    lock.ReadUnlock();  // holds the write lock only
    state = lock.Snapshot();
    EXPECT_EQ(0x10000u, state.callerHoldCount);
    EXPECT_EQ(1u, state.writerCount);
    EXPECT_EQ(0u, state.readerCount);
    lock.WriteUnlock();
}

TEST_P(RecursiveRWLockTest, GuardsReleaseOnScopeExit) {
    {
        // Destroyed in reverse order, so the read is released first and the write last.
        WriteLockGuard write(lock);
        ReadLockGuard read(lock);
        EXPECT_EQ(0x10001u, lock.Snapshot().callerHoldCount);
    }
    ExpectIdle(lock);
}

TEST_P(RecursiveRWLockTest, UpgradeAsOnlyReaderProceedsWhileAWriterWaits) {
    LockTestThread writer;
    lock.ReadLock();
    writer.Post([&] { lock.WriteLock(); });
    // `writerCount` includes writers that are still waiting, so 1 here means that the other thread
    // has queued up, not that it has the lock.
    ASSERT_TRUE(WaitForState([](const State& s) { return s.writerCount == 1; }));
    EXPECT_FALSE(writer.IsIdle());

    // The upgrade has to pass the queued writer. That writer waits for this thread's read, so if
    // this thread queued behind it, neither could ever go on.
    lock.WriteLock();  // the only reader: proceeds at once
    State state = lock.Snapshot();
    // One writer inside and one waiting. The upgraded thread no longer counts as a reader, though
    // its hold count keeps the read for the way back.
    EXPECT_EQ(2u, state.writerCount);
    EXPECT_EQ(0u, state.readerCount);
    EXPECT_EQ(0x10001u, state.callerHoldCount);

    lock.WriteUnlock();  // steps back to reader; the waiting writer still waits for that read
    state = lock.Snapshot();
    EXPECT_EQ(1u, state.readerCount);
    EXPECT_EQ(1u, state.writerCount);
    EXPECT_FALSE(writer.IsIdle());

    lock.ReadUnlock();
    ASSERT_TRUE(writer.WaitIdle());
    // Holds belong to the thread that took them, so the release has to run on the writer's own
    // thread.
    ASSERT_TRUE(writer.Run([&] { lock.WriteUnlock(); }));
}

TEST_P(RecursiveRWLockTest, UpgradeBesideAnotherReaderWaitsForIt) {
    LockTestThread other;
    LockTestThread upgrader;
    ASSERT_TRUE(other.Run([&] { lock.ReadLock(); }));
    ASSERT_TRUE(upgrader.Run([&] { lock.ReadLock(); }));
    EXPECT_EQ(2u, lock.Snapshot().readerCount);

    upgrader.Post([&] { lock.WriteLock(); });
    ASSERT_TRUE(WaitForState([](const State& s) { return s.writerCount == 1; }));
    // The upgrader gave up its place among the readers when it began to wait, so the count fell
    // from 2 to 1. If it still counted itself, it would wait for its own read.
    EXPECT_EQ(1u, lock.Snapshot().readerCount);
    EXPECT_FALSE(upgrader.IsIdle());

    ASSERT_TRUE(other.Run([&] { lock.ReadUnlock(); }));
    ASSERT_TRUE(upgrader.WaitIdle());
    EXPECT_EQ(0u, lock.Snapshot().readerCount);
    ASSERT_TRUE(upgrader.Run([&] {
        // Releasing the write leaves the read from before the upgrade, which needs its own
        // release.
        lock.WriteUnlock();
        lock.ReadUnlock();
    }));
}

TEST_P(RecursiveRWLockTest, WriterSteppingBackToReaderAdmitsWaitingReaders) {
    LockTestThread reader;
    lock.WriteLock();
    lock.ReadLock();
    reader.Post([&] { lock.ReadLock(); });
    ASSERT_TRUE(WaitForState([](const State& s) { return s.waitingReaderCount == 1; }));
    EXPECT_FALSE(reader.IsIdle());

    lock.WriteUnlock();  // no other writer: the waiting reader is admitted beside this one
    ASSERT_TRUE(reader.WaitIdle());
    State state = lock.Snapshot();
    // The former writer, now counted as a reader, and the thread that was waiting.
    EXPECT_EQ(2u, state.readerCount);
    EXPECT_EQ(0u, state.writerCount);
    lock.ReadUnlock();
    ASSERT_TRUE(reader.Run([&] { lock.ReadUnlock(); }));
}

TEST_P(RecursiveRWLockTest, WriterSteppingBackToReaderKeepsAWaitingWriterOut) {
    LockTestThread writer;
    lock.WriteLock();
    lock.ReadLock();
    writer.Post([&] { lock.WriteLock(); });
    // The writer inside and the one waiting.
    ASSERT_TRUE(WaitForState([](const State& s) { return s.writerCount == 2; }));

    // The lock goes from write to read without a gap. The waiting writer is not let in, because
    // this thread's read now counts and blocks it.
    lock.WriteUnlock();
    EXPECT_FALSE(writer.IsIdle());
    EXPECT_EQ(1u, lock.Snapshot().readerCount);

    lock.ReadUnlock();
    ASSERT_TRUE(writer.WaitIdle());
    ASSERT_TRUE(writer.Run([&] { lock.WriteUnlock(); }));
}

TEST_P(RecursiveRWLockTest, ReaderBehindAWaitingWriterWaitsForEveryQueuedWriter) {
    LockTestThread firstReader, lateReader;
    LockTestThread writers[2];
    // Each thread takes its number while it holds the lock, so the numbers give the order of
    // admission. The results are plain integers, read by the test once the threads that wrote them
    // are idle.
    std::atomic<int> order{0};
    int writerAt[2] = {0, 0};
    int lateReaderAt = 0;

    ASSERT_TRUE(firstReader.Run([&] { lock.ReadLock(); }));
    writers[0].Post([&] {
        lock.WriteLock();
        writerAt[0] = ++order;
    });
    ASSERT_TRUE(WaitForState([](const State& s) { return s.writerCount == 1; }));
    lateReader.Post([&] {
        lock.ReadLock();
        lateReaderAt = ++order;
    });
    ASSERT_TRUE(WaitForState([](const State& s) { return s.waitingReaderCount == 1; }));
    // This writer arrives after the late reader and still goes before it: a waiting reader is
    // admitted when no writer is left, not in order of arrival.
    writers[1].Post([&] {
        lock.WriteLock();
        writerAt[1] = ++order;
    });
    ASSERT_TRUE(WaitForState([](const State& s) { return s.writerCount == 2; }));
    EXPECT_FALSE(lateReader.IsIdle());

    // The last reader hands the lock to one of the waiting writers (the system picks which),
    // that one to the other, and only then is the reader admitted.
    ASSERT_TRUE(firstReader.Run([&] { lock.ReadUnlock(); }));
    ASSERT_TRUE(WaitUntil([&] { return writers[0].IsIdle() || writers[1].IsIdle(); }));
    // Either writer may win, so the checks below are written in terms of whichever came first.
    const int first = writers[0].IsIdle() ? 0 : 1;
    EXPECT_FALSE(writers[1 - first].IsIdle());
    EXPECT_FALSE(lateReader.IsIdle());
    ASSERT_TRUE(writers[first].Run([&] { lock.WriteUnlock(); }));
    ASSERT_TRUE(writers[1 - first].WaitIdle());
    EXPECT_FALSE(lateReader.IsIdle());
    ASSERT_TRUE(writers[1 - first].Run([&] { lock.WriteUnlock(); }));
    ASSERT_TRUE(lateReader.WaitIdle());
    EXPECT_EQ(1, writerAt[first]);
    EXPECT_EQ(2, writerAt[1 - first]);
    EXPECT_EQ(3, lateReaderAt);
    ASSERT_TRUE(lateReader.Run([&] { lock.ReadUnlock(); }));
}

TEST_P(RecursiveRWLockTest, TwoUpgradingReadersDoNotDeadlock) {
    LockTestThread first, second;
    ASSERT_TRUE(first.Run([&] { lock.ReadLock(); }));
    ASSERT_TRUE(second.Run([&] { lock.ReadLock(); }));

    first.Post([&] { lock.WriteLock(); });  // asks first: waits for the second reader
    ASSERT_TRUE(WaitForState([](const State& s) { return s.writerCount == 1; }));
    // The first thread left the readers when it started to wait, so the second is the sole reader
    // and may pass. The reader count goes 2, 1, 0. It follows that another writer can run while an
    // upgrade waits, so what a thread read before its WriteLock may have changed by the time that
    // call returns.
    ASSERT_TRUE(second.Run([&] { lock.WriteLock(); }));  // no other reader left: at once
    EXPECT_FALSE(first.IsIdle());

    // The second thread becomes a reader again, which brings the reader count back to 1 and keeps
    // the first one waiting until that read is released too.
    ASSERT_TRUE(second.Run([&] { lock.WriteUnlock(); }));
    EXPECT_FALSE(first.IsIdle());  // the second still reads
    ASSERT_TRUE(second.Run([&] { lock.ReadUnlock(); }));
    ASSERT_TRUE(first.WaitIdle());
    ASSERT_TRUE(first.Run([&] {
        lock.WriteUnlock();
        lock.ReadUnlock();
    }));
}

TEST_P(RecursiveRWLockTest, EventsExistOnlyWhileSomebodyWaits) {
    LockTestThread reader;
    lock.WriteLock();
    EXPECT_FALSE(lock.Snapshot().readerEventPresent);
    reader.Post([&] { lock.ReadLock(); });
    ASSERT_TRUE(WaitForState([](const State& s) { return s.waitingReaderCount == 1; }));
    EXPECT_EQ(!GetParam().eventsFail, lock.Snapshot().readerEventPresent);
    lock.WriteUnlock();
    ASSERT_TRUE(reader.WaitIdle());
    EXPECT_FALSE(lock.Snapshot().readerEventPresent);
    ASSERT_TRUE(reader.Run([&] { lock.ReadUnlock(); }));
}

// Threads take the lock in every combination the callers use; no writer ever sees another
// writer or a reader, no reader a writer; the lock ends idle.
TEST_P(RecursiveRWLockTest, InvariantsHoldUnderContention) {
    constexpr int kThreads = 8;
    const int iterations = GetParam().eventsFail ? 300 : 3000;
    std::atomic<int> writersInside{0};
    std::atomic<int> readersInside{0};
    std::atomic<int> violations{0};

    auto enterWrite = [&] {
        if (++writersInside != 1 || readersInside.load() != 0) {
            ++violations;
        }
    };
    auto checkRead = [&] {
        if (writersInside.load() != 0) {
            ++violations;
        }
    };

    std::vector<std::unique_ptr<LockTestThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<LockTestThread>());
        threads.back()->Post([&, t] {
            uint32_t seed = 0x9E3779B9u * static_cast<uint32_t>(t + 1);
            for (int i = 0; i < iterations; ++i) {
                seed = seed * 1664525u + 1013904223u;
                switch ((seed >> 24) % 4) {
                case 0:  // nested reads
                    lock.ReadLock();
                    ++readersInside;
                    lock.ReadLock();
                    checkRead();
                    lock.ReadUnlock();
                    --readersInside;
                    lock.ReadUnlock();
                    break;
                case 1:  // write with a nested read and write
                    lock.WriteLock();
                    enterWrite();
                    lock.ReadLock();
                    lock.WriteLock();
                    lock.WriteUnlock();
                    lock.ReadUnlock();
                    --writersInside;
                    lock.WriteUnlock();
                    break;
                case 2:  // upgrade and step back
                    lock.ReadLock();
                    ++readersInside;
                    checkRead();
                    --readersInside;
                    lock.WriteLock();
                    enterWrite();
                    --writersInside;
                    lock.WriteUnlock();
                    ++readersInside;
                    checkRead();
                    --readersInside;
                    lock.ReadUnlock();
                    break;
                default:  // write, then read inside, release the write first
                    lock.WriteLock();
                    enterWrite();
                    lock.ReadLock();
                    --writersInside;
                    lock.WriteUnlock();
                    ++readersInside;
                    checkRead();
                    --readersInside;
                    lock.ReadUnlock();
                    break;
                }
            }
        });
    }
    for (auto& thread : threads) {
        ASSERT_TRUE(thread->WaitIdle(60000));
    }
    threads.clear();
    EXPECT_EQ(0, violations.load());
}

TEST_P(RecursiveRWLockTest, HoldsAndReleasesKeepTheCallersLastError) {
    const std::vector<void (RecursiveRWLock::*)()> steps = {
        &RecursiveRWLock::ReadLock,    &RecursiveRWLock::ReadLock,    &RecursiveRWLock::WriteLock,
        &RecursiveRWLock::WriteUnlock, &RecursiveRWLock::ReadUnlock,  &RecursiveRWLock::ReadUnlock,
        &RecursiveRWLock::WriteLock,   &RecursiveRWLock::WriteUnlock, &RecursiveRWLock::ReadUnlock};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SetLastError(0x1234 + static_cast<DWORD>(i));
        (lock.*steps[i])();
        EXPECT_EQ(0x1234u + i, GetLastError()) << "step " << i;
    }
}

// A hold that has to wait (and so creates an event, or polls and logs) and the release that
// wakes it keep both threads' last errors, in either wait: a writer behind a reader, a reader
// behind a writer.
TEST_P(RecursiveRWLockTest, WaitsAndWakingsKeepTheCallersLastError) {
    struct Case {
        const char* name;
        void (RecursiveRWLock::*hold)();
        void (RecursiveRWLock::*release)();
        void (RecursiveRWLock::*wait)();
        void (RecursiveRWLock::*waitRelease)();
        bool (*waiting)(const State&);
    };
    const Case cases[] = {
        {"writer behind a reader", &RecursiveRWLock::ReadLock, &RecursiveRWLock::ReadUnlock,
         &RecursiveRWLock::WriteLock, &RecursiveRWLock::WriteUnlock,
         [](const State& s) { return s.writerCount == 1; }},
        {"reader behind a writer", &RecursiveRWLock::WriteLock, &RecursiveRWLock::WriteUnlock,
         &RecursiveRWLock::ReadLock, &RecursiveRWLock::ReadUnlock,
         [](const State& s) { return s.waitingReaderCount == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (lock.*c.hold)();
        LockTestThread waiter;
        DWORD afterWait = 0;
        waiter.Post([&] {
            SetLastError(0x1234);
            (lock.*c.wait)();
            afterWait = GetLastError();
        });
        ASSERT_TRUE(WaitForState(c.waiting));
        Sleep(20);
        SetLastError(0x4321);
        (lock.*c.release)();
        EXPECT_EQ(0x4321u, GetLastError());
        ASSERT_TRUE(waiter.WaitIdle());
        EXPECT_EQ(0x1234u, afterWait);
        ASSERT_TRUE(waiter.Run([&] { (lock.*c.waitRelease)(); }));
    }
}

// Sixteen threads in a seeded mix of every way the lock is taken: nested reads, writes with
// nested reads and writes, upgrades beside other readers, writers stepping back to readers.
// A value that only writers change, in two steps with a pause between, is never seen half
// changed (no reader beside a writer, no second writer), and every thread ends in time (no
// wake-up is lost). Each seed is a fixed run; a seed that ever fails stays in the table.
TEST_P(RecursiveRWLockTest, SixteenThreadsKeepExclusionAndLoseNoWakeUp) {
    constexpr int kThreads = 16;
    constexpr int iterations = 400;
    for (const uint32_t seed : {1u, 0x5EEDu, 0xC0FFEEu}) {
        std::atomic<int> writersInside{0};
        std::atomic<int> readersInside{0};
        std::atomic<int> violations{0};
        uint64_t guarded = 0;  // changed only by writers, by 2 at a time

        auto pause = [](uint32_t random) {
            if ((random & 7) == 0) {
                SwitchToThread();
            }
        };
        auto write = [&](uint32_t random) {
            if (++writersInside != 1 || readersInside.load() != 0) {
                ++violations;
            }
            ++guarded;
            pause(random);
            ++guarded;
            --writersInside;
        };
        auto read = [&](uint32_t random) {
            ++readersInside;
            if (writersInside.load() != 0 || guarded % 2 != 0) {
                ++violations;
            }
            pause(random);
            --readersInside;
        };

        std::vector<std::unique_ptr<LockTestThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.push_back(std::make_unique<LockTestThread>());
            threads.back()->Post([&, t] {
                uint32_t random = seed * 0x9E3779B9u + static_cast<uint32_t>(t) * 0x85EBCA6Bu;
                for (int i = 0; i < iterations; ++i) {
                    random = random * 1664525u + 1013904223u;
                    const uint32_t r = random >> 8;
                    switch (r % 6) {
                    case 0:
                    case 1:  // reads, nested once or twice
                        lock.ReadLock();
                        read(r >> 3);
                        lock.ReadLock();
                        if (r & 0x40) {
                            lock.ReadLock();
                            lock.ReadUnlock();
                        }
                        read(r >> 4);
                        lock.ReadUnlock();
                        lock.ReadUnlock();
                        break;
                    case 2:  // a write with a nested read and write inside
                        lock.WriteLock();
                        write(r >> 3);
                        lock.ReadLock();
                        lock.WriteLock();
                        write(r >> 4);
                        lock.WriteUnlock();
                        lock.ReadUnlock();
                        lock.WriteUnlock();
                        break;
                    case 3:  // an upgrade, then the write released before the read
                        lock.ReadLock();
                        read(r >> 3);
                        lock.WriteLock();
                        write(r >> 4);
                        lock.WriteUnlock();
                        read(r >> 5);
                        lock.ReadUnlock();
                        break;
                    case 4:  // an upgrade whose read is released first
                        lock.ReadLock();
                        lock.WriteLock();
                        write(r >> 3);
                        lock.ReadUnlock();
                        write(r >> 4);
                        lock.WriteUnlock();
                        break;
                    default:  // a writer stepping back to reader
                        lock.WriteLock();
                        write(r >> 3);
                        lock.ReadLock();
                        lock.WriteUnlock();
                        read(r >> 4);
                        lock.ReadUnlock();
                        break;
                    }
                }
            });
        }
        for (auto& thread : threads) {
            ASSERT_TRUE(thread->WaitIdle(30000)) << "seed " << seed << ": a thread never ended";
        }
        threads.clear();
        EXPECT_EQ(0, violations.load()) << "seed " << seed;
        EXPECT_EQ(0u, guarded % 2) << "seed " << seed;
        ExpectIdle(lock);
    }
}

TEST(RecursiveRWLockEvents, EventThatCannotBeCreatedIsLoggedAndTheWriterStillWaits) {
    ProcessLogCapture log;
    // Installed before anybody waits, because that is when the lock asks for an event. The
    // optional allows it to be removed before the end of the test.
    std::optional<RecursiveRWLock::ScopedEventFactory> failingEvents(std::in_place,
                                                                     &FailToCreateEvent);
    RecursiveRWLock lock;
    // Declared after the lock, so it is destroyed before the lock that its work refers to.
    LockTestThread writer;
    lock.ReadLock();
    writer.Post([&] { lock.WriteLock(); });
    EXPECT_TRUE(WaitUntil([&] { return lock.Snapshot().writerCount == 1; }));
    EXPECT_FALSE(writer.IsIdle());
    // No event can wake the writer, so it has to notice the release by itself. The 8 in the
    // message below is ERROR_NOT_ENOUGH_MEMORY, as set by FailToCreateEvent.
    lock.ReadUnlock();
    EXPECT_TRUE(writer.WaitIdle());
    EXPECT_TRUE(writer.Run([&] { lock.WriteUnlock(); }));
    failingEvents.reset();
    ExpectIdle(lock);
    EXPECT_TRUE(
        log.HasMessage(L"CreateEventW(writer) failed, GetLastError() = 8; waiting by polling"));
}

// In its TLS slot a thread's count needs no memory: no hold allocates.
TEST(RecursiveRWLockMemory, HoldsInTheThreadSlotAllocateNothing) {
    RecursiveRWLock lock;
    ASSERT_TRUE(lock.Snapshot().countsInThreadSlot);
    {
        ScopedFailingAllocations outOfMemory(100);
        lock.ReadLock();
        lock.ReadLock();
        lock.WriteLock();  // upgrade
        lock.WriteLock();
        lock.WriteUnlock();
        lock.WriteUnlock();
        lock.ReadUnlock();
        lock.ReadUnlock();
        lock.WriteLock();
        lock.ReadLock();
        lock.ReadUnlock();
        lock.WriteUnlock();
        EXPECT_EQ(0, outOfMemory.Failed());
    }
    ExpectIdle(lock);
}

// In the map a thread's first hold needs an entry: without memory the hold is refused with
// std::bad_alloc and nothing is held.
TEST(RecursiveRWLockMemory, EntryThatCannotBeAllocatedLeavesTheLockFree) {
    for (const bool write : {false, true}) {
        const std::unique_ptr<RecursiveRWLock> made = MakeLockWithoutSlot();
        RecursiveRWLock& lock = *made;
        ASSERT_FALSE(lock.Snapshot().countsInThreadSlot);
        bool threw = false;
        try {
            ScopedFailingAllocations outOfMemory;
            if (write) {
                lock.WriteLock();
            } else {
                lock.ReadLock();
            }
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        EXPECT_TRUE(threw) << write;
        EXPECT_EQ(0u, lock.Snapshot().callerHoldCount) << write;
        // Another thread is not kept out.
        LockTestThread other;
        ASSERT_TRUE(other.Run([&] {
            lock.WriteLock();
            lock.WriteUnlock();
        })) << write;
        // And the thread itself takes the lock as usual afterwards.
        lock.ReadLock();
        lock.ReadUnlock();
        ExpectIdle(lock);
    }
}

// Every lock gives its slot back: many more locks than the process has slots, one after
// another, each keep their counts in a slot.
TEST(RecursiveRWLockSlots, ALockGivesItsSlotBack) {
    for (int i = 0; i < 1500; ++i) {
        RecursiveRWLock lock;
        ASSERT_TRUE(lock.Snapshot().countsInThreadSlot) << i;
        lock.ReadLock();
        EXPECT_EQ(1u, lock.Snapshot().callerHoldCount) << i;
        lock.ReadUnlock();
    }
}

// At the process's end a lock keeps its slot (giving it back takes a system lock that an ended
// thread may hold): locks made and destroyed one after another then use up the process's slots
// and the later ones keep their counts in the map. (The slots stay taken for the rest of this
// test's process.)
TEST(RecursiveRWLockSlots, AtTheProcessesEndALockKeepsItsSlot) {
    const processexit::ScopedDeclaredForTesting ending;
    bool ranOut = false;
    for (int i = 0; i < 1500 && !ranOut; ++i) {
        RecursiveRWLock lock;
        ranOut = !lock.Snapshot().countsInThreadSlot;
    }
    EXPECT_TRUE(ranOut);
}

INSTANTIATE_TEST_SUITE_P(Modes, RecursiveRWLockTest,
                         ::testing::Values(LockMode{true, false}, LockMode{true, true},
                                           LockMode{false, false}, LockMode{false, true}),
                         [](const ::testing::TestParamInfo<LockMode>& info) {
                             return std::string(info.param.countsInSlot ? "InSlot" : "InMap") +
                                    (info.param.eventsFail ? "WithoutEvents" : "WithEvents");
                         });

}  // namespace

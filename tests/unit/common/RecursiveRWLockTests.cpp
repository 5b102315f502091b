// The re-entrant reader/writer lock: nesting, upgrades, writer preference and hand-over, with
// the threads ordered step by step; then the invariants under contention.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "FailingAllocation.h"
#include "LockTestThread.h"
#include "ProcessLogCapture.h"
#include "common/RecursiveRWLock.h"

namespace {

using State = RecursiveRWLock::State;

// Checks that nobody holds or waits for the lock and that both events are gone. Counts that are
// unbalanced, or an event left behind, show up here even if the test itself saw nothing wrong. The
// snapshot is taken once, so the values belong together.
void ExpectIdle(const RecursiveRWLock& lock) {
    const State state = lock.Snapshot();
    EXPECT_EQ(0u, state.writerCount);
    EXPECT_EQ(0u, state.readerCount);
    EXPECT_EQ(0u, state.waitingReaderCount);
    EXPECT_EQ(0u, state.threadsHolding);
    EXPECT_FALSE(state.writerEventPresent);
    EXPECT_FALSE(state.readerEventPresent);
}

// An event factory that always fails, as the system does when it is out of resources.
HANDLE FailToCreateEvent(BOOL) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// Runs every test of this file once with the system's events and once with events that
// cannot be created, where the lock waits by polling.
class RecursiveRWLockTest : public ::testing::TestWithParam<bool> {
protected:
    // The lock member is already constructed at this point. The factory still takes effect,
    // because the lock creates its events when somebody has to wait and not in its constructor.
    void SetUp() override {
        if (GetParam()) {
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
    RecursiveRWLock lock;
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
    // The parameter is true when events cannot be created. The reader then waits without one, so
    // an event is expected exactly when the parameter is false.
    EXPECT_EQ(!GetParam(), lock.Snapshot().readerEventPresent);
    lock.WriteUnlock();
    ASSERT_TRUE(reader.WaitIdle());
    // The event goes away with its last waiter, even though the reader still holds the lock.
    EXPECT_FALSE(lock.Snapshot().readerEventPresent);
    ASSERT_TRUE(reader.Run([&] { lock.ReadUnlock(); }));
}

// Threads take the lock in every combination the callers use; no writer ever sees another
// writer or a reader, no reader a writer; the lock ends idle.
TEST_P(RecursiveRWLockTest, InvariantsHoldUnderContention) {
    constexpr int kThreads = 8;
    // With eight threads this makes 24000 rounds with events and 2400 with polling.
    const int iterations = GetParam() ? 300 : 3000;
    std::atomic<int> writersInside{0};
    std::atomic<int> readersInside{0};
    std::atomic<int> violations{0};

    // Called with the write lock held. The counters are kept apart from the lock's own state, so
    // they can catch it admitting the wrong thread: after the increment this thread must be the
    // one writer, with no reader inside.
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
        // `t` is copied because the loop changes it while the thread may not have read it yet;
        // everything else is shared by reference.
        threads.back()->Post([&, t] {
            // A different but fixed seed for each thread, so every run makes the same choices and
            // only the interleaving varies. The unsigned arithmetic wraps by design.
            uint32_t seed = 0x9E3779B9u * static_cast<uint32_t>(t + 1);
            for (int i = 0; i < iterations; ++i) {
                seed = seed * 1664525u + 1013904223u;
                // Takes the choice from the top byte, because the low bits of such a generator
                // repeat after a few steps. A top byte of 0x9E, for example, is 158, and 158 % 4 =
                // 2 picks the upgrade.
                switch ((seed >> 24) % 4) {
                case 0:  // nested reads
                    lock.ReadLock();
                    // In every case a counter goes up after the lock is taken and down before it
                    // is released. The other way round, a thread admitted quite correctly could
                    // see a stale count and report a false violation.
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
                    // Leaves the readers before asking for the write lock, since another upgrading
                    // thread may write during the wait. This thread would also count itself as a
                    // reader in `enterWrite`.
                    --readersInside;
                    lock.WriteLock();
                    enterWrite();
                    // Must come before WriteUnlock, which can admit waiting readers at once while
                    // this thread steps back to its read.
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
                    // The write ends while the read inside it goes on, so the thread turns from
                    // writer into reader here and is counted accordingly.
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
        // A deadlock shows up here as a thread that does not become idle.
        ASSERT_TRUE(thread->WaitIdle(60000));
    }
    threads.clear();
    EXPECT_EQ(0, violations.load());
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

TEST(RecursiveRWLockMemory, EntryThatCannotBeAllocatedLeavesTheLockFree) {
    for (const bool write : {false, true}) {
        // A new lock: no spare entry is kept from an earlier hold.
        RecursiveRWLock lock;
        bool threw = false;
        try {
            // Covers just the lock call. It ends with the try block, so the allocations made later
            // in the loop work again.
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
        // The failed call must leave no hold behind, since the caller saw an exception and will
        // not release anything.
        EXPECT_EQ(0u, lock.Snapshot().callerHoldCount) << write;
        // Another thread is not kept out of the critical section.
        LockTestThread other;
        // This has to be a second thread: a critical section can be entered again by its owner, so
        // the test's own thread would not notice one that was never left.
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

INSTANTIATE_TEST_SUITE_P(Events, RecursiveRWLockTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The parameter says that events fail, hence true gives
                             // "WithoutEvents". GoogleTest requires such names to be unique and
                             // made of letters, digits and underscores.
                             return info.param ? std::string("WithoutEvents")
                                               : std::string("WithEvents");
                         });

}  // namespace

// The module's re-entrant reader/writer lock.
//
// Many readers or one writer; a thread may take the lock again in either mode while it holds
// it: a read inside a held write only counts, a write inside a held read upgrades the thread
// (not atomically: other readers are waited for). Waiting writers are preferred over arriving
// readers. Every wait is unbounded.
//
// How it is kept: the number of reading threads and the number of writers (holding or waiting)
// share one atomic word. A reader joins or leaves by a compare-exchange of that word only while
// no writer is counted; each thread's own hold count (one per read, 0x10000 per write) lies in
// a thread-local storage slot of the lock's own. So a read hold and its release, while no
// writer holds or waits, take no critical section, look nothing up and allocate nothing. The
// critical section serialises the writers' side (a writer is counted only under it) and the
// readers that meet a writer; events are made only while somebody has to wait.
//
// A process has a limited number of TLS slots (1088 under Windows). The module keeps one of
// these locks, g_CallbackTableLock, for its whole life, so it takes one slot; a lock gives its
// slot back when it is destroyed. When TlsAlloc finds none left, the
// lock keeps the hold counts in a map under its critical section instead: every hold then
// enters the critical section and a thread's first hold allocates a map entry (which may
// throw std::bad_alloc, with nothing held).
//
// Threads: any. The lock takes no other lock of the module; it may be taken inside any.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>

#include "common/ScopedSeam.h"
#include "common/UniqueHandle.h"

class RecursiveRWLock {
public:
    RecursiveRWLock();
    ~RecursiveRWLock();
    RecursiveRWLock(const RecursiveRWLock&) = delete;
    RecursiveRWLock& operator=(const RecursiveRWLock&) = delete;

    // A first hold of the thread throws std::bad_alloc, holding nothing, when its count cannot
    // be recorded (a map entry without memory; a first value in one of the system's expansion
    // slots without memory for them). The releases never fail. The calling thread's last
    // error is left as it was.
    void ReadLock();
    void ReadUnlock();
    void WriteLock();
    void WriteUnlock();

    // The bookkeeping as it stands, read under the lock's critical section (diagnostics).
    struct State {
        uint32_t writerCount;
        uint32_t readerCount;
        uint32_t waitingReaderCount;
        uint32_t threadsHolding;      // threads with a count: readers, waiting readers, writers
        uint32_t callerHoldCount;     // the calling thread's count (0: holds nothing)
        bool writerEventPresent;
        bool readerEventPresent;
        bool countsInThreadSlot;      // false: the counts are in the map (no TLS slot was left)
    };
    State Snapshot() const;

    // Creates the lock's events (CreateEventW). A test replaces it for its own scope, so that a
    // failing creation can be exercised.
    using EventFactory = HANDLE (*)(BOOL manualReset);
    class ScopedEventFactory {
    public:
        explicit ScopedEventFactory(EventFactory factory);

    private:
        ScopedSeam<std::atomic<EventFactory>> m_seam;
    };

    static constexpr uint32_t kWriteHold = 0x10000;
    static constexpr DWORD kSpinCount = 400;

private:
    uint32_t CallerCount() const;
    bool RecordCallerCount(uint32_t count);
    bool TryJoinAsReader();
    void WaitForRead();
    void WaitForWrite(uint32_t mustWait, uint32_t writers);
    HANDLE TakeWriterSignal();
    void WakeReadersAfterLastWriter();
    HANDLE CreateLockEvent(BOOL manualReset);
    void PollUntilHandedOver();

    UniqueTlsSlot m_countSlot;
    // The word that every read hold and release changes has a cache line of its own: the slot
    // above, read by every hold, and whatever the lock's owner keeps beside the lock (the map
    // that the lock guards, read by every look-up) are not lost from the readers' caches each
    // time another thread takes or releases a read.
    static constexpr std::size_t kCacheLine = 64;
    char m_lineBeforeWord[kCacheLine] = {};
    // Readers in the low half, writers in the high half. Writers change only under the
    // critical section; readers change by compare-exchange while no writer is counted, and
    // under the critical section otherwise.
    std::atomic<uint64_t> m_word{0};
    char m_lineAfterWord[kCacheLine - sizeof(std::atomic<uint64_t>)] = {};
    mutable CRITICAL_SECTION m_criticalSection;
    // Below: only under the critical section.
    UniqueEvent m_writerEvent;
    UniqueEvent m_readerEvent;
    uint32_t m_waitingReaderCount = 0;
    // Only while an event could not be created: writers that wait by polling, and the hand-overs
    // given to them in place of a signal of the writer event.
    uint32_t m_pollingWriterCount = 0;
    uint32_t m_pollingWriterHandovers = 0;
    // Only without a TLS slot: each thread's count, by thread id.
    std::map<uint32_t, uint32_t> m_holdCounts;
};

// Holds a read of the lock for its scope.
class ReadLockGuard {
public:
    explicit ReadLockGuard(RecursiveRWLock& lock) : m_lock(&lock) { m_lock->ReadLock(); }
    ~ReadLockGuard() { m_lock->ReadUnlock(); }
    ReadLockGuard(const ReadLockGuard&) = delete;
    ReadLockGuard& operator=(const ReadLockGuard&) = delete;

private:
    RecursiveRWLock* m_lock;
};

// Holds the write lock for its scope.
class WriteLockGuard {
public:
    explicit WriteLockGuard(RecursiveRWLock& lock) : m_lock(&lock) { m_lock->WriteLock(); }
    ~WriteLockGuard() { m_lock->WriteUnlock(); }
    WriteLockGuard(const WriteLockGuard&) = delete;
    WriteLockGuard& operator=(const WriteLockGuard&) = delete;

private:
    RecursiveRWLock* m_lock;
};

// Guards the table of host callbacks and the calls of the host's file-rating function.
extern RecursiveRWLock g_CallbackTableLock;

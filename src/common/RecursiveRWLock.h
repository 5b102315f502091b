// The module's re-entrant reader/writer lock.
//
// Many readers or one writer; a thread may take the lock again in either mode while it holds
// it: a read inside a held write only counts, a write inside a held read upgrades the thread
// (not atomically: other readers are waited for). Waiting writers are preferred over arriving
// readers. Every wait is unbounded.
#pragma once

#include <windows.h>

#include <atomic>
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

    void ReadLock();
    void ReadUnlock();
    void WriteLock();
    void WriteUnlock();

    // The bookkeeping as it stands, read under the lock's critical section (diagnostics).
    struct State {
        uint32_t writerCount;
        uint32_t readerCount;
        uint32_t waitingReaderCount;
        uint32_t threadsHolding;      // entries of the hold-count map
        uint32_t callerHoldCount;     // the calling thread's count (0: holds nothing)
        bool writerEventPresent;
        bool readerEventPresent;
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
    std::map<uint32_t, uint32_t>::iterator FindOrAddCallerEntry();
    void WaitForRead();
    void WaitForWrite(uint32_t mustWait);
    void RemoveEntry(std::map<uint32_t, uint32_t>::iterator entry);
    HANDLE TakeWriterSignal();
    void WakeReadersAfterLastWriter();
    HANDLE CreateLockEvent(BOOL manualReset);
    void PollUntilHandedOver();

    mutable CRITICAL_SECTION m_criticalSection;
    UniqueEvent m_writerEvent;
    UniqueEvent m_readerEvent;
    uint32_t m_writerCount = 0;
    uint32_t m_readerCount = 0;
    uint32_t m_waitingReaderCount = 0;
    std::map<uint32_t, uint32_t> m_holdCounts;
    // Only while an event could not be created: writers that wait by polling, and the hand-overs
    // given to them in place of a signal of the writer event.
    uint32_t m_pollingWriterCount = 0;
    uint32_t m_pollingWriterHandovers = 0;
    // The map node of the last released entry, kept so that an uncontended first hold does
    // not allocate.
    std::map<uint32_t, uint32_t>::node_type m_spareEntry;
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

#include "common/RecursiveRWLock.h"

#include "common/LastErrorKept.h"
#include "common/ProcessExit.h"

#include <new>

#include "common/Log.h"

namespace {

constexpr uint64_t kOneReader = 1;
constexpr uint64_t kOneWriter = uint64_t{1} << 32;

uint32_t Readers(uint64_t word) { return static_cast<uint32_t>(word); }
uint32_t Writers(uint64_t word) { return static_cast<uint32_t>(word >> 32); }

HANDLE CreateEventDefault(BOOL manualReset) {
    return CreateEventW(nullptr, manualReset, FALSE, nullptr);
}

std::atomic<RecursiveRWLock::EventFactory> g_eventFactory{&CreateEventDefault};

// One pause of a thread that waits without an event: a few yields, then short sleeps.
void PauseWhilePolling(uint32_t round) {
    if (round < 64) {
        SwitchToThread();
    } else {
        Sleep(1);
    }
}

DWORD AllocateCountSlot() {
    const DWORD slot = TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) {
        KX_LOG(30, L"TlsAlloc() failed, GetLastError() = %d; hold counts kept under the lock",
               static_cast<int>(GetLastError()));
    }
    return slot;
}

}  // namespace

RecursiveRWLock::RecursiveRWLock() : m_countSlot(AllocateCountSlot()) {
    InitializeCriticalSectionAndSpinCount(&m_criticalSection, kSpinCount);
}

RecursiveRWLock::~RecursiveRWLock() {
    if (processexit::Declared()) {
        // The process ends: the slot and the critical section go with it (giving them back
        // takes system locks that an ended thread may hold).
        (void)m_countSlot.Take();
        return;
    }
    DeleteCriticalSection(&m_criticalSection);
}

RecursiveRWLock::ScopedEventFactory::ScopedEventFactory(EventFactory factory)
    : m_seam(g_eventFactory, factory) {}

HANDLE RecursiveRWLock::CreateLockEvent(BOOL manualReset) {
    HANDLE event = g_eventFactory.load()(manualReset);
    if (event == nullptr) {
        KX_LOG(20, L"CreateEventW(%s) failed, GetLastError() = %d; waiting by polling",
               manualReset ? L"reader" : L"writer", static_cast<int>(GetLastError()));
    }
    return event;
}

uint32_t RecursiveRWLock::CallerCount() const {
    if (m_countSlot) {
        // TlsGetValue clears the last error on success; the caller's stays.
        const LastErrorKept lastError;
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(TlsGetValue(m_countSlot.Get())));
    }
    EnterCriticalSection(&m_criticalSection);
    const auto found = m_holdCounts.find(GetCurrentThreadId());
    const uint32_t count = found != m_holdCounts.end() ? found->second : 0;
    LeaveCriticalSection(&m_criticalSection);
    return count;
}

// False when the count could not be kept; only a thread's first hold can meet that (the
// system's expansion slots are made per thread at their first value, a map entry at a
// thread's first hold), and the thread's count is then still 0.
bool RecursiveRWLock::RecordCallerCount(uint32_t count) {
    if (m_countSlot) {
        return TlsSetValue(m_countSlot.Get(),
                           reinterpret_cast<void*>(static_cast<uintptr_t>(count))) != FALSE;
    }
    EnterCriticalSection(&m_criticalSection);
    bool recorded = true;
    const uint32_t threadId = GetCurrentThreadId();
    if (count == 0) {
        m_holdCounts.erase(threadId);
    } else {
        try {
            m_holdCounts[threadId] = count;
        } catch (const std::bad_alloc&) {
            recorded = false;
        }
    }
    LeaveCriticalSection(&m_criticalSection);
    return recorded;
}

// One more reading thread, when no writer is counted.
bool RecursiveRWLock::TryJoinAsReader() {
    uint64_t word = m_word.load(std::memory_order_relaxed);
    while (Writers(word) == 0) {
        if (m_word.compare_exchange_weak(word, word + kOneReader, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

// Called with the critical section held; leaves it. Writers are counted only under the
// critical section, so no writer comes or goes between a test and the join below.
void RecursiveRWLock::WaitForRead() {
    if (TryJoinAsReader()) {
        LeaveCriticalSection(&m_criticalSection);
        return;
    }
    ++m_waitingReaderCount;
    if (!m_readerEvent) {
        m_readerEvent.Reset(CreateLockEvent(TRUE));
    }
    uint32_t round = 0;
    do {
        // Copied under the lock: the event is closed only once no reader waits any more.
        HANDLE event = m_readerEvent.Get();
        LeaveCriticalSection(&m_criticalSection);
        if (event != nullptr) {
            WaitForSingleObject(event, INFINITE);
        } else {
            PauseWhilePolling(round++);
        }
        EnterCriticalSection(&m_criticalSection);
    } while (!TryJoinAsReader());
    --m_waitingReaderCount;
    // The last waiting reader takes the event out and closes it after leaving.
    UniqueEvent closing;
    if (m_waitingReaderCount == 0) {
        closing = std::move(m_readerEvent);
    }
    LeaveCriticalSection(&m_criticalSection);
}

// Called with the critical section held and this writer counted (`writers` with it); leaves
// it. A wake-up hands the lock over.
void RecursiveRWLock::WaitForWrite(uint32_t mustWait, uint32_t writers) {
    if (writers == 1 && m_readerEvent) {
        ResetEvent(m_readerEvent.Get());
    }
    if (mustWait == 0) {
        LeaveCriticalSection(&m_criticalSection);
        return;
    }
    if (!m_writerEvent) {
        m_writerEvent.Reset(CreateLockEvent(FALSE));
    }
    if (!m_writerEvent) {
        PollUntilHandedOver();
        return;
    }
    // The event stays open while this writer is counted.
    HANDLE event = m_writerEvent.Get();
    LeaveCriticalSection(&m_criticalSection);
    WaitForSingleObject(event, INFINITE);
}

// Without a writer event, a waiting writer polls for the hand-over that a release would have
// signalled. Called with the critical section held; leaves it.
void RecursiveRWLock::PollUntilHandedOver() {
    ++m_pollingWriterCount;
    for (uint32_t round = 0;; ++round) {
        LeaveCriticalSection(&m_criticalSection);
        PauseWhilePolling(round);
        EnterCriticalSection(&m_criticalSection);
        if (m_pollingWriterHandovers != 0) {
            --m_pollingWriterHandovers;
            --m_pollingWriterCount;
            LeaveCriticalSection(&m_criticalSection);
            return;
        }
    }
}

// Hands the lock to one waiting writer: a polling writer takes it directly, any other through
// the writer event, which the caller sets after leaving the critical section.
HANDLE RecursiveRWLock::TakeWriterSignal() {
    if (m_pollingWriterHandovers < m_pollingWriterCount) {
        ++m_pollingWriterHandovers;
        return nullptr;
    }
    return m_writerEvent.Get();
}

// The last writer has gone. Called with the critical section held; leaves it.
void RecursiveRWLock::WakeReadersAfterLastWriter() {
    if (m_readerEvent) {
        SetEvent(m_readerEvent.Get());
    }
    // Taken out here, closed after leaving.
    UniqueEvent closing = std::move(m_writerEvent);
    LeaveCriticalSection(&m_criticalSection);
}

void RecursiveRWLock::ReadLock() {
    const uint32_t count = CallerCount();
    // Recorded before the lock is waited for: a count that cannot be kept leaves nothing held.
    if (!RecordCallerCount(count + 1)) {
        throw std::bad_alloc();
    }
    if (count != 0) {
        return;  // the thread already holds a read or the write lock: the hold only counts
    }
    if (TryJoinAsReader()) {
        return;
    }
    // The wait may create an event or log: the caller's last error is put back.
    const LastErrorKept lastError;
    EnterCriticalSection(&m_criticalSection);
    WaitForRead();
}

void RecursiveRWLock::ReadUnlock() {
    const uint32_t count = CallerCount();
    // A thread that holds no read (nothing, or only the write lock) releases nothing.
    if ((count & (kWriteHold - 1)) == 0) {
        return;
    }
    RecordCallerCount(count - 1);
    if (count != 1) {
        return;  // further reads, or the write lock, remain
    }
    // The thread stops reading. While no writer is counted, nobody is to be woken.
    uint64_t word = m_word.load(std::memory_order_relaxed);
    while (Writers(word) == 0) {
        if (m_word.compare_exchange_weak(word, word - kOneReader, std::memory_order_release,
                                         std::memory_order_relaxed)) {
            return;
        }
    }
    const LastErrorKept lastError;
    EnterCriticalSection(&m_criticalSection);
    const uint64_t after = m_word.fetch_sub(kOneReader, std::memory_order_acq_rel) - kOneReader;
    // The last reader hands the lock to a writer that waits for the readers.
    HANDLE signal =
        Readers(after) == 0 && Writers(after) != 0 ? TakeWriterSignal() : nullptr;
    LeaveCriticalSection(&m_criticalSection);
    if (signal != nullptr) {
        SetEvent(signal);
    }
}

void RecursiveRWLock::WriteLock() {
    const uint32_t count = CallerCount();
    if (!RecordCallerCount(count + kWriteHold)) {
        throw std::bad_alloc();
    }
    if (count >= kWriteHold) {
        return;  // the thread already holds the write lock
    }
    const LastErrorKept lastError;
    EnterCriticalSection(&m_criticalSection);
    if (count == 0) {
        // Waits while any other thread writes, waits to write, or reads.
        const uint64_t before = m_word.fetch_add(kOneWriter, std::memory_order_acq_rel);
        WaitForWrite(Writers(before) + Readers(before), Writers(before) + 1);
    } else {
        // Upgrade from reads: the thread stops counting as a reader and waits for the other
        // readers only (a writer that already waits does not make it wait).
        const uint64_t after =
            m_word.fetch_add(kOneWriter - kOneReader, std::memory_order_acq_rel) + kOneWriter -
            kOneReader;
        WaitForWrite(Readers(after), Writers(after));
    }
}

void RecursiveRWLock::WriteUnlock() {
    const uint32_t count = CallerCount();
    // A thread that does not hold the write lock releases nothing.
    if (count < kWriteHold) {
        return;
    }
    const uint32_t left = count - kWriteHold;
    RecordCallerCount(left);
    if (left >= kWriteHold) {
        return;  // nested write holds remain
    }
    const LastErrorKept lastError;
    EnterCriticalSection(&m_criticalSection);
    if (left != 0) {
        // Only reads remain: the thread steps back to reader. Other writers wait until the
        // readers, this thread included, are gone.
        const uint64_t after =
            m_word.fetch_add(kOneReader - kOneWriter, std::memory_order_acq_rel) + kOneReader -
            kOneWriter;
        if (Writers(after) != 0) {
            LeaveCriticalSection(&m_criticalSection);
            return;
        }
        WakeReadersAfterLastWriter();
        return;
    }
    const uint64_t after = m_word.fetch_sub(kOneWriter, std::memory_order_acq_rel) - kOneWriter;
    if (Writers(after) != 0) {
        HANDLE signal = TakeWriterSignal();
        LeaveCriticalSection(&m_criticalSection);
        if (signal != nullptr) {
            SetEvent(signal);
        }
        return;
    }
    WakeReadersAfterLastWriter();
}

RecursiveRWLock::State RecursiveRWLock::Snapshot() const {
    State state{};
    state.callerHoldCount = CallerCount();
    EnterCriticalSection(&m_criticalSection);
    const uint64_t word = m_word.load();
    state.writerCount = Writers(word);
    state.readerCount = Readers(word);
    state.waitingReaderCount = m_waitingReaderCount;
    state.threadsHolding = state.writerCount + state.readerCount + state.waitingReaderCount;
    state.writerEventPresent = m_writerEvent.IsValid();
    state.readerEventPresent = m_readerEvent.IsValid();
    state.countsInThreadSlot = m_countSlot.IsValid();
    LeaveCriticalSection(&m_criticalSection);
    return state;
}

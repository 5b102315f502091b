#include "common/RecursiveRWLock.h"

#include "common/Log.h"

namespace {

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

}  // namespace

RecursiveRWLock::RecursiveRWLock() {
    InitializeCriticalSectionAndSpinCount(&m_criticalSection, kSpinCount);
}

RecursiveRWLock::~RecursiveRWLock() { DeleteCriticalSection(&m_criticalSection); }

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

// Called with the critical section held. When no entry can be allocated the critical section
// is left and the failure goes on to the caller, who then holds nothing.
std::map<uint32_t, uint32_t>::iterator RecursiveRWLock::FindOrAddCallerEntry() {
    const uint32_t threadId = GetCurrentThreadId();
    auto found = m_holdCounts.find(threadId);
    if (found != m_holdCounts.end()) {
        return found;
    }
    if (!m_spareEntry.empty()) {
        m_spareEntry.key() = threadId;
        m_spareEntry.mapped() = 0;
        return m_holdCounts.insert(std::move(m_spareEntry)).position;
    }
    try {
        return m_holdCounts.emplace(threadId, 0u).first;
    } catch (...) {
        LeaveCriticalSection(&m_criticalSection);
        throw;
    }
}

void RecursiveRWLock::RemoveEntry(std::map<uint32_t, uint32_t>::iterator entry) {
    if (m_spareEntry.empty()) {
        m_spareEntry = m_holdCounts.extract(entry);
    } else {
        m_holdCounts.erase(entry);
    }
}

// Called with the critical section held; leaves it.
void RecursiveRWLock::WaitForRead() {
    if (m_writerCount == 0) {
        ++m_readerCount;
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
    } while (m_writerCount != 0);
    ++m_readerCount;
    --m_waitingReaderCount;
    // The last waiting reader takes the event out and closes it after leaving.
    UniqueEvent closing;
    if (m_waitingReaderCount == 0) {
        closing = std::move(m_readerEvent);
    }
    LeaveCriticalSection(&m_criticalSection);
}

// Called with the critical section held; leaves it. A wake-up hands the lock over.
void RecursiveRWLock::WaitForWrite(uint32_t mustWait) {
    ++m_writerCount;
    if (m_writerCount == 1 && m_readerEvent) {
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
    // The event stays open while this writer is counted in m_writerCount.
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
    EnterCriticalSection(&m_criticalSection);
    auto entry = FindOrAddCallerEntry();
    entry->second += 1;
    if (entry->second != 1) {
        LeaveCriticalSection(&m_criticalSection);
        return;
    }
    WaitForRead();
}

void RecursiveRWLock::ReadUnlock() {
    EnterCriticalSection(&m_criticalSection);
    auto entry = m_holdCounts.find(GetCurrentThreadId());
    // A thread that holds no read (nothing, or only the write lock) releases nothing.
    if (entry == m_holdCounts.end() || (entry->second & (kWriteHold - 1)) == 0) {
        LeaveCriticalSection(&m_criticalSection);
        return;
    }
    entry->second -= 1;
    if (entry->second != 0) {
        LeaveCriticalSection(&m_criticalSection);
        return;
    }
    RemoveEntry(entry);
    --m_readerCount;
    HANDLE signal = m_readerCount == 0 ? TakeWriterSignal() : nullptr;
    LeaveCriticalSection(&m_criticalSection);
    if (signal != nullptr) {
        SetEvent(signal);
    }
}

void RecursiveRWLock::WriteLock() {
    EnterCriticalSection(&m_criticalSection);
    auto entry = FindOrAddCallerEntry();
    entry->second += kWriteHold;
    if (entry->second == kWriteHold) {
        WaitForWrite(m_writerCount + m_readerCount);
    } else if (entry->second < 2 * kWriteHold) {
        // Upgrade from reads: stop counting as a reader, wait for the other readers only.
        --m_readerCount;
        WaitForWrite(m_readerCount);
    } else {
        LeaveCriticalSection(&m_criticalSection);
    }
}

void RecursiveRWLock::WriteUnlock() {
    EnterCriticalSection(&m_criticalSection);
    auto entry = m_holdCounts.find(GetCurrentThreadId());
    // A thread that does not hold the write lock releases nothing.
    if (entry == m_holdCounts.end() || entry->second < kWriteHold) {
        LeaveCriticalSection(&m_criticalSection);
        return;
    }
    entry->second -= kWriteHold;
    if (entry->second >= kWriteHold) {
        LeaveCriticalSection(&m_criticalSection);
        return;
    }
    if (entry->second != 0) {
        // Only reads remain: the thread steps back to reader.
        ++m_readerCount;
        --m_writerCount;
        if (m_writerCount != 0) {
            LeaveCriticalSection(&m_criticalSection);
            return;
        }
        WakeReadersAfterLastWriter();
        return;
    }
    RemoveEntry(entry);
    --m_writerCount;
    if (m_writerCount != 0) {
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
    EnterCriticalSection(&m_criticalSection);
    State state{};
    state.writerCount = m_writerCount;
    state.readerCount = m_readerCount;
    state.waitingReaderCount = m_waitingReaderCount;
    state.threadsHolding = static_cast<uint32_t>(m_holdCounts.size());
    const auto found = m_holdCounts.find(GetCurrentThreadId());
    state.callerHoldCount = found != m_holdCounts.end() ? found->second : 0;
    state.writerEventPresent = m_writerEvent.IsValid();
    state.readerEventPresent = m_readerEvent.IsValid();
    LeaveCriticalSection(&m_criticalSection);
    return state;
}

// A reader/writer lock for data that many threads read and few change: readers count
// themselves on the stripe of their thread (ThreadStripe.h), each stripe on 128 bytes of its
// own (processors fetch cache lines in pairs), so that readers on different threads write
// nothing in common; a writer marks the lock as written and waits until every stripe has
// drained. (In place of a slim reader/writer lock per stripe: under Wine its shared hold and
// release cost about as much again as the look-up they guard, against two atomic additions
// here; measured: 29 against 50 million cache hits a second on one thread.)
//
// A reader adds itself to its stripe and then reads the mark; a writer sets the mark and then
// reads the stripes. Both steps are sequentially consistent, so at least one side sees the
// other: a reader that saw no mark is counted in the writer's reading, and one that the
// writer's reading missed sees the mark, takes its count back and waits for the writer on the
// writers' lock (a slim reader/writer lock), then tries again. Writers are preferred: once the
// mark is set no reader gets in, and the writer waits only for the readers already inside.
//
// Not re-entrant: a thread holding the lock in either mode must not take it again. Writers
// take the writers' lock, and no other lock is taken inside. Threads: any.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "common/ThreadStripe.h"

class StripedSharedLock {
public:
    static constexpr uint32_t kStripes = 64;

    StripedSharedLock() = default;
    StripedSharedLock(const StripedSharedLock&) = delete;
    StripedSharedLock& operator=(const StripedSharedLock&) = delete;

    // Returns the stripe that UnlockShared is given back.
    uint32_t LockShared() {
        const uint32_t stripe = ThisThreadsStripe(kStripes);
        std::atomic<int64_t>& readers = m_stripes[stripe].readers;
        for (;;) {
            readers.fetch_add(1);
            if (m_writing.load() == 0) {
                return stripe;
            }
            readers.fetch_sub(1);
            // Waits for the writer that holds the writers' lock (or for the next one).
            AcquireSRWLockShared(&m_writers);
            ReleaseSRWLockShared(&m_writers);
        }
    }
    void UnlockShared(uint32_t stripe) {
        m_stripes[stripe].readers.fetch_sub(1, std::memory_order_release);
    }

    void Lock() {
        AcquireSRWLockExclusive(&m_writers);
        m_writing.store(1);
        for (const Stripe& stripe : m_stripes) {
            for (uint32_t round = 0; stripe.readers.load() != 0; ++round) {
                // Readers inside hold the lock for a few hundred instructions.
                if (round < 64) {
                    YieldProcessor();
                } else {
                    SwitchToThread();
                }
            }
        }
    }
    void Unlock() {
        m_writing.store(0, std::memory_order_release);
        ReleaseSRWLockExclusive(&m_writers);
    }

private:
    struct alignas(128) Stripe {
        std::atomic<int64_t> readers{0};
    };

    alignas(128) std::atomic<int32_t> m_writing{0};  // read by every reader
    SRWLOCK m_writers = SRWLOCK_INIT;
    Stripe m_stripes[kStripes];
};

// Holds the lock shared for its scope.
class StripedSharedHold {
public:
    explicit StripedSharedHold(StripedSharedLock& lock) : m_lock(lock), m_stripe(lock.LockShared()) {}
    ~StripedSharedHold() { m_lock.UnlockShared(m_stripe); }
    StripedSharedHold(const StripedSharedHold&) = delete;
    StripedSharedHold& operator=(const StripedSharedHold&) = delete;

private:
    StripedSharedLock& m_lock;
    uint32_t m_stripe;
};

// Holds the lock exclusively for its scope.
class StripedExclusiveHold {
public:
    explicit StripedExclusiveHold(StripedSharedLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~StripedExclusiveHold() { m_lock.Unlock(); }
    StripedExclusiveHold(const StripedExclusiveHold&) = delete;
    StripedExclusiveHold& operator=(const StripedExclusiveHold&) = delete;

private:
    StripedSharedLock& m_lock;
};

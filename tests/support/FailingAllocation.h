// Allocations that fail on purpose: for its scope, the calling thread's next `count`
// allocations through operator new throw std::bad_alloc, as they would when memory runs out;
// with `skip`, the `skip` allocations before them succeed (a sweep fails each allocation of a
// call in turn: skip 0, 1, 2, ... until Failed() stays 0). Other threads are not affected.
// (The test program's operator new and operator delete are replaced for this and the seams
// below; see FailingAllocation.cpp.)
#pragma once

#include <cstdint>
#include <thread>

class ScopedFailingAllocations {
public:
    explicit ScopedFailingAllocations(int count = 1, int skip = 0);
    ~ScopedFailingAllocations();
    ScopedFailingAllocations(const ScopedFailingAllocations&) = delete;
    ScopedFailingAllocations& operator=(const ScopedFailingAllocations&) = delete;

    // How many of the armed allocations have failed so far.
    int Failed() const;

private:
    int m_armed;
    int m_saved;
    int m_savedSkip;
};

// Allocations outside the code under test: for its scope, the calling thread's allocations
// neither fail nor count towards a ScopedFailingAllocations' skip (the reference host's own,
// when the host stands in for a real one that has its heap of its own).
class ScopedUnwatchedAllocations {
public:
    ScopedUnwatchedAllocations();
    ~ScopedUnwatchedAllocations();
    ScopedUnwatchedAllocations(const ScopedUnwatchedAllocations&) = delete;
    ScopedUnwatchedAllocations& operator=(const ScopedUnwatchedAllocations&) = delete;
};

// A sweep over the allocations of one operation: for n = 0, 1, ... `prepare()` runs (its
// allocations succeed), then `attempt()` with the n-th of its allocations failing, then
// `check(answer, failed, n)`, `failed` telling whether the attempt reached that allocation.
// The sweep ends after the first attempt in which nothing failed. Returns how many attempts
// had an allocation fail, or -1 when all `limit` attempts had one.
template <typename Prepare, typename Attempt, typename Check>
int SweepFailingAllocations(int limit, Prepare&& prepare, Attempt&& attempt, Check&& check) {
    for (int n = 0; n < limit; ++n) {
        prepare();
        bool failed = false;
        auto answer = [&] {
            ScopedFailingAllocations failing(1, n);
            auto result = attempt();
            failed = failing.Failed() != 0;
            return result;
        }();
        check(answer, failed, n);
        if (!failed) {
            return n;
        }
    }
    return -1;
}

// Allocations with old contents: for its scope, every block the calling thread gets through
// operator new is filled with `byte` before it is handed out, as a reused heap block may be.
class ScopedPoisonedAllocations {
public:
    explicit ScopedPoisonedAllocations(uint8_t byte);
    ~ScopedPoisonedAllocations();
    ScopedPoisonedAllocations(const ScopedPoisonedAllocations&) = delete;
    ScopedPoisonedAllocations& operator=(const ScopedPoisonedAllocations&) = delete;

private:
    int m_saved;
};

// Frees watched: for its scope, `observe(context, block)` runs before the calling thread frees
// a block through operator delete (frees made inside `observe` itself are not reported).
class ScopedFreeObserver {
public:
    using Observe = void (*)(void* context, void* block);
    ScopedFreeObserver(Observe observe, void* context);
    ~ScopedFreeObserver();
    ScopedFreeObserver(const ScopedFreeObserver&) = delete;
    ScopedFreeObserver& operator=(const ScopedFreeObserver&) = delete;

private:
    Observe m_savedObserve;
    void* m_savedContext;
};

// The bytes the calling thread holds: for its scope, what the thread's operator new handed out
// minus what the thread gave back through operator delete (as the heap sizes the blocks). One
// scope at a time in the program.
class ScopedHeldBytes {
public:
    ScopedHeldBytes();
    ~ScopedHeldBytes();
    ScopedHeldBytes(const ScopedHeldBytes&) = delete;
    ScopedHeldBytes& operator=(const ScopedHeldBytes&) = delete;

    int64_t Held() const;

private:
    int64_t m_start;
};

// What a thread of its own still holds once `work` has run on it (the objects the code under
// test keeps per thread), before the thread ends.
template <typename Work>
int64_t BytesHeldByAThreadAfter(Work&& work) {
    int64_t held = -1;
    std::thread([&] {
        const ScopedHeldBytes bytes;
        work();
        held = bytes.Held();
    }).join();
    return held;
}

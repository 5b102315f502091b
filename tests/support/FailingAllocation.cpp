#include "FailingAllocation.h"

#include <malloc.h>
#include <windows.h>

#include <atomic>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

thread_local int t_failNext = 0;
// Allocations that succeed before the failing ones begin.
thread_local int t_skipNext = 0;
// Scopes of unwatched allocations open on the thread.
thread_local int t_unwatched = 0;
// The fill byte of new blocks, or -1 for none.
thread_local int t_poison = -1;
thread_local ScopedFreeObserver::Observe t_observeFree = nullptr;
thread_local void* t_observeFreeContext = nullptr;
thread_local bool t_inObserver = false;

// The thread whose bytes a ScopedHeldBytes counts (0: none), and its count: one thread at a
// time, so plain globals; the frees made at a thread's end (its fibre-local objects) then touch
// no thread_local storage of this seam to count themselves.
std::atomic<DWORD> g_heldBytesThread{0};
std::atomic<int64_t> g_heldBytes{0};

}  // namespace

// The program's one operator new and operator delete: the library's other forms (arrays,
// nothrow, sized) come through these.
void* operator new(std::size_t size) {
    if (t_failNext > 0 && t_unwatched == 0) {
        if (t_skipNext > 0) {
            --t_skipNext;
        } else {
            --t_failNext;
            throw std::bad_alloc();
        }
    }
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    if (t_poison >= 0) {
        std::memset(block, t_poison, size);
    }
    if (g_heldBytesThread.load(std::memory_order_relaxed) == GetCurrentThreadId()) {
        g_heldBytes += static_cast<int64_t>(_msize(block));
    }
    return block;
}

void operator delete(void* block) noexcept {
    if (block != nullptr && t_observeFree != nullptr && !t_inObserver) {
        t_inObserver = true;
        t_observeFree(t_observeFreeContext, block);
        t_inObserver = false;
    }
    if (block != nullptr &&
        g_heldBytesThread.load(std::memory_order_relaxed) == GetCurrentThreadId()) {
        g_heldBytes -= static_cast<int64_t>(_msize(block));
    }
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

ScopedFailingAllocations::ScopedFailingAllocations(int count, int skip)
    : m_armed(count), m_saved(t_failNext), m_savedSkip(t_skipNext) {
    t_failNext = count;
    t_skipNext = skip;
}

ScopedFailingAllocations::~ScopedFailingAllocations() {
    t_failNext = m_saved;
    t_skipNext = m_savedSkip;
}

ScopedUnwatchedAllocations::ScopedUnwatchedAllocations() { ++t_unwatched; }

ScopedUnwatchedAllocations::~ScopedUnwatchedAllocations() { --t_unwatched; }

// Armed with 3, after two failures the countdown is 1 and this gives 2. It must be called on the
// thread that armed it.
int ScopedFailingAllocations::Failed() const { return m_armed - t_failNext; }

ScopedPoisonedAllocations::ScopedPoisonedAllocations(uint8_t byte) : m_saved(t_poison) {
    t_poison = byte;
}

ScopedPoisonedAllocations::~ScopedPoisonedAllocations() { t_poison = m_saved; }

ScopedFreeObserver::ScopedFreeObserver(Observe observe, void* context)
    : m_savedObserve(t_observeFree), m_savedContext(t_observeFreeContext) {
    t_observeFree = observe;
    t_observeFreeContext = context;
}

ScopedFreeObserver::~ScopedFreeObserver() {
    t_observeFree = m_savedObserve;
    t_observeFreeContext = m_savedContext;
}

ScopedHeldBytes::ScopedHeldBytes() : m_start(g_heldBytes.load()) {
    g_heldBytesThread.store(GetCurrentThreadId());
}

ScopedHeldBytes::~ScopedHeldBytes() { g_heldBytesThread.store(0); }

int64_t ScopedHeldBytes::Held() const { return g_heldBytes.load() - m_start; }

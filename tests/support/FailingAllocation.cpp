#include "FailingAllocation.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

thread_local int t_failNext = 0;
// The fill byte of new blocks, or -1 for none.
thread_local int t_poison = -1;

}  // namespace

// The program's one operator new: the library's other forms (arrays, nothrow) come through
// here, and its operator delete frees with free().
void* operator new(std::size_t size) {
    if (t_failNext > 0) {
        --t_failNext;
        throw std::bad_alloc();
    }
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    if (t_poison >= 0) {
        std::memset(block, t_poison, size);
    }
    return block;
}

ScopedFailingAllocations::ScopedFailingAllocations(int count)
    : m_armed(count), m_saved(t_failNext) {
    t_failNext = count;
}

ScopedFailingAllocations::~ScopedFailingAllocations() { t_failNext = m_saved; }

int ScopedFailingAllocations::Failed() const { return m_armed - t_failNext; }

ScopedPoisonedAllocations::ScopedPoisonedAllocations(uint8_t byte) : m_saved(t_poison) {
    t_poison = byte;
}

ScopedPoisonedAllocations::~ScopedPoisonedAllocations() { t_poison = m_saved; }

// Allocations that fail on purpose: for its scope, the calling thread's next `count`
// allocations through operator new throw std::bad_alloc, as they would when memory runs out.
// Other threads are not affected. (The test program's operator new is replaced for this; see
// FailingAllocation.cpp.)
#pragma once

class ScopedFailingAllocations {
public:
    explicit ScopedFailingAllocations(int count = 1);
    ~ScopedFailingAllocations();
    ScopedFailingAllocations(const ScopedFailingAllocations&) = delete;
    ScopedFailingAllocations& operator=(const ScopedFailingAllocations&) = delete;

    // How many of the armed allocations have failed so far.
    int Failed() const;

private:
    int m_armed;
    int m_saved;
};

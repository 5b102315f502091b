// A test seam that puts itself back: while the object lives the seam's slot holds the
// replacement, and its destructor restores what the slot held before, so that a test that
// fails half-way leaves no seam set for the tests after it.
#pragma once

#include <atomic>

template <typename T>
class ScopedSeam {
public:
    ScopedSeam(T& slot, T replacement) : m_slot(slot), m_saved(slot) { m_slot = replacement; }
    ~ScopedSeam() { m_slot = m_saved; }
    ScopedSeam(const ScopedSeam&) = delete;
    ScopedSeam& operator=(const ScopedSeam&) = delete;

private:
    T& m_slot;
    T m_saved;
};

// A slot that other threads read while the seam is set.
template <typename T>
class ScopedSeam<std::atomic<T>> {
public:
    ScopedSeam(std::atomic<T>& slot, T replacement)
        : m_slot(slot), m_saved(slot.exchange(replacement)) {}
    ~ScopedSeam() { m_slot.store(m_saved); }
    ScopedSeam(const ScopedSeam&) = delete;
    ScopedSeam& operator=(const ScopedSeam&) = delete;

private:
    std::atomic<T>& m_slot;
    T m_saved;
};

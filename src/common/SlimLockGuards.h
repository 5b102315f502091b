// Scope guards of a slim reader/writer lock (SRWLOCK). The lock itself needs no owning holder:
// it holds no resource and is never freed. Neither mode is re-entrant.
#pragma once

#include <windows.h>

// Holds `lock` shared for its scope.
class SharedSlimLockGuard {
public:
    explicit SharedSlimLockGuard(SRWLOCK& lock) : m_lock(lock) { AcquireSRWLockShared(&m_lock); }
    ~SharedSlimLockGuard() { ReleaseSRWLockShared(&m_lock); }
    SharedSlimLockGuard(const SharedSlimLockGuard&) = delete;
    SharedSlimLockGuard& operator=(const SharedSlimLockGuard&) = delete;

private:
    SRWLOCK& m_lock;
};

// Holds `lock` exclusively for its scope.
class ExclusiveSlimLockGuard {
public:
    explicit ExclusiveSlimLockGuard(SRWLOCK& lock) : m_lock(lock) {
        AcquireSRWLockExclusive(&m_lock);
    }
    ~ExclusiveSlimLockGuard() { ReleaseSRWLockExclusive(&m_lock); }
    ExclusiveSlimLockGuard(const ExclusiveSlimLockGuard&) = delete;
    ExclusiveSlimLockGuard& operator=(const ExclusiveSlimLockGuard&) = delete;

private:
    SRWLOCK& m_lock;
};

// Checks made as another process: the calling thread impersonates the process's user for the
// length of one check, and reverts on the same thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

// Impersonates the user of a process for its scope: Active() says whether that was done, and
// the end of the scope (or Revert()) reverts to the thread's own identity.
class ScopedProcessImpersonation {
public:
    explicit ScopedProcessImpersonation(uint32_t processId);
    ~ScopedProcessImpersonation();
    ScopedProcessImpersonation(const ScopedProcessImpersonation&) = delete;
    ScopedProcessImpersonation& operator=(const ScopedProcessImpersonation&) = delete;

    bool Active() const { return m_active; }
    // RevertToSelf now (TRUE when it succeeded); the scope's end then does nothing more.
    BOOL Revert();

private:
    bool m_active;
};

// Runs `function` while impersonating the process and reverts afterwards (a failed revert is
// logged). Returns whether the impersonation was made, and so whether the function ran; the
// function is destroyed in every case.
BOOL ImpersonateAsProcessWithCallback(uint32_t processId, std::function<void()> function);

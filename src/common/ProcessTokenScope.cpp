#include "common/ProcessTokenScope.h"

// The scope sits around log lines: it leaves the thread's last error as it found it, so that a
// caller may still read the error of its own failing call after logging it.

ProcessTokenScope::ProcessTokenScope() {
    const DWORD lastError = GetLastError();
    // Opened as the process: the impersonated user need not be allowed to open it.
    HANDLE token = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &token)) {
        UniqueHandle threadToken(token);
        if (RevertToSelf()) {
            m_threadToken = std::move(threadToken);
        }
    }
    // Without a thread token the thread acts as the process already.
    SetLastError(lastError);
}

ProcessTokenScope::~ProcessTokenScope() {
    if (m_threadToken) {
        const DWORD lastError = GetLastError();
        SetThreadToken(nullptr, m_threadToken.Get());
        SetLastError(lastError);
    }
}

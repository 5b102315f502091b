#include "common/ProcessTokenScope.h"

ProcessTokenScope::ProcessTokenScope() {
    // Opened as the process: the impersonated user need not be allowed to open it.
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &token)) {
        return;  // no thread token: the thread acts as the process already
    }
    UniqueHandle threadToken(token);
    if (RevertToSelf()) {
        m_threadToken = std::move(threadToken);
    }
}

ProcessTokenScope::~ProcessTokenScope() {
    if (m_threadToken) {
        SetThreadToken(nullptr, m_threadToken.Get());
    }
}

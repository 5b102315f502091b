// Work that the module does for itself, not for the caller, under the process's own token.
//
// For its lifetime the calling thread acts as the process: a thread that impersonates stops
// impersonating, and its thread token is put back when the scope ends. A thread that does not
// impersonate is left as it is. (On a thread whose token cannot be opened or reverted nothing
// changes.) The thread's last error is left as it was.
#pragma once

#include "common/UniqueHandle.h"

class ProcessTokenScope {
public:
    ProcessTokenScope();
    ~ProcessTokenScope();
    ProcessTokenScope(const ProcessTokenScope&) = delete;
    ProcessTokenScope& operator=(const ProcessTokenScope&) = delete;

private:
    UniqueHandle m_threadToken;  // held only while the thread's impersonation is suspended
};

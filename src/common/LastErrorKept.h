// Keeps the calling thread's last error across a scope whose system calls may change it (a
// successful CreateEventW sets it to 0, a log line may set anything): the value at the
// scope's start is put back at its end.
#pragma once

#include <windows.h>

class LastErrorKept {
public:
    LastErrorKept() : m_lastError(GetLastError()) {}
    ~LastErrorKept() { SetLastError(m_lastError); }
    LastErrorKept(const LastErrorKept&) = delete;
    LastErrorKept& operator=(const LastErrorKept&) = delete;

private:
    DWORD m_lastError;
};

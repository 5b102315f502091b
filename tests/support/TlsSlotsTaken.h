// Every TLS slot the process has left, taken for the scope of the holder: a lock built meanwhile
// finds none (RecursiveRWLock then keeps its hold counts in a map, and a thread's first hold
// allocates, so that a failing allocation can make that hold fail).
#pragma once

#include <windows.h>

#include <vector>

class ScopedTlsSlotsTaken {
public:
    ScopedTlsSlotsTaken() {
        for (DWORD slot = TlsAlloc(); slot != TLS_OUT_OF_INDEXES; slot = TlsAlloc()) {
            m_slots.push_back(slot);
        }
    }
    ~ScopedTlsSlotsTaken() {
        for (DWORD slot : m_slots) {
            TlsFree(slot);
        }
    }
    ScopedTlsSlotsTaken(const ScopedTlsSlotsTaken&) = delete;
    ScopedTlsSlotsTaken& operator=(const ScopedTlsSlotsTaken&) = delete;

private:
    std::vector<DWORD> m_slots;
};

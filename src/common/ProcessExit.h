// The process's end as the module learns it: its detach with DllMain's reserved argument
// non-null. The system has then ended every other thread, and a lock that one of them held
// (a mutex, the heap's, the fibre-local storage's) stays held for good; an object one of them
// was changing stays half changed. From the declaration on, nothing of the module may take such
// a lock or free such an object:
// - the debug log goes off without its mutex, and the writer leaves its file as it is (every
//   line is on disk already);
// - the per-thread objects (ThreadScratch) are left to the process's end: their slot is not
//   freed, which would free every thread's object;
// - a re-entrant lock destroyed then (g_CallbackTableLock) keeps its TLS slot and critical
//   section, whose release takes system locks.
// The C runtime still runs the destructors of the module's other globals after the
// declaration; they take no lock of the module's and free their memory (strings, retired
// command interfaces) through the process heap.
// An unload by FreeLibrary (reserved argument null) is no process end: it keeps its closing
// line and frees everything.
//
// Threads: Declare is called on the thread that ends the process, the only one left; Declared
// on any thread.
#pragma once

#include <atomic>

#include "common/ScopedSeam.h"

namespace processexit {

// The module's detach at the process's end, before the destructors of its globals run.
void Declare() noexcept;
bool Declared() noexcept;

// A test's scope in which the process counts as ending (the log is not turned off).
class ScopedDeclaredForTesting {
public:
    ScopedDeclaredForTesting();

private:
    ScopedSeam<std::atomic<bool>> m_seam;
};

}  // namespace processexit

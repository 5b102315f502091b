// The lock that serialises the good-company pattern runs with each other, with GCL's
// de-initialisation and with the setting of the root folders: a run reads the folders, moves
// pattern files and replaces the module's lists whole, so none of those may change under it.
//
// Process-wide (the folders are), re-entrant, and lives as long as the process. Order: the
// GCL base lock (an initial run holds it throughout), then this lock, then the GCL list lock;
// the AFI lock is taken alone.
#pragma once

#include "common/CriticalSection.h"

CriticalSection& PatternRunLock();

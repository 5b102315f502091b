// The process-wide objects of the module, defined in one translation unit so that they are
// built in this order at load and destroyed in the reverse order at unload.
#include "common/DebugLogFileWriter.h"
#include "common/RecursiveRWLock.h"

RecursiveRWLock g_CallbackTableLock;

DebugLogFileWriter g_DebugLogFileWriter;

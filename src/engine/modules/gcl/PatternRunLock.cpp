/*
 * Hands every caller one function-local lock, built on the first call.
 */
#include "engine/modules/gcl/PatternRunLock.h"

CriticalSection& PatternRunLock() {
    static CriticalSection lock;
    return lock;
}

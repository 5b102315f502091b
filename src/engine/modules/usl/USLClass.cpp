#include "engine/modules/usl/USLClass.h"

// This build reads no installed-software folders: the module never starts its workers.
WLStatus USLClass::stopWorkingThreads() {
    CriticalSectionGuard guard(baseLock);
    if (!IsInitialised()) {
        return wlstatus::kEngineFailure;
    }
    initialised = 0;
    return wlstatus::kSuccess;
}

bool USLClass::IsReady() const { return false; }

uint32_t USLClass::checkOnUSL(const wchar_t*) const { return 0; }

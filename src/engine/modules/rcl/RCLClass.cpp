#include "engine/modules/rcl/RCLClass.h"

WLStatus RCLClass::deinitialize() {
    CriticalSectionGuard guard(baseLock);
    if (!IsInitialised()) {
        return wlstatus::kEngineFailure;
    }
    initialised = 0;
    return wlstatus::kSuccess;
}

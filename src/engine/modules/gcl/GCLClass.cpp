#include "engine/modules/gcl/GCLClass.h"

#include "common/Log.h"

// This build carries no good-company list: the module does not start.
WLStatus GCLClass::initialize() {
    KX_LOG(20, L"good-company list is not available in this build");
    return wlstatus::kEngineFailure;
}

WLStatus GCLClass::deinitialize() {
    CriticalSectionGuard guard(baseLock);
    initialised = 0;
    return wlstatus::kSuccess;
}

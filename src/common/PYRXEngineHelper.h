// The host platform's callback table.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/PyrxTypes.h"
#include "common/WLStatus.h"

class PYRXEngineHelper {
public:
    // Stores the host function registered under `id`; ids other than 4, 5, 6 and 33 are
    // accepted and ignored. Always 0x20000000.
    static WLStatus SetPYRXCallFnCallback(uint32_t id, void* function);
    // Clears the entry of `id`. Always 0x20000000.
    static WLStatus ResetPYRXCallFnCallback(uint32_t id);
};

extern std::atomic<PyrxQueryInterfaceFn> g_pfnPyrxQueryInterface;
extern std::atomic<PyrxCallFuncFn> g_pfnPyrxCallFunc;
extern std::atomic<PyrxReleaseInterfaceFn> g_pfnPyrxReleaseInterface;

// Stores the host's file-rating function in the NFC module of the module owner (creating the
// owner when it does not exist yet). Defined by the allowed-list engine.
void StoreRatingFunctionInModuleOwner(KXRTERateFileFn function);

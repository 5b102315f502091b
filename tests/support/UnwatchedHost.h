// The reference host registered so that its own allocations stay out of the failing-allocation
// seam: every call into the host runs inside a ScopedUnwatchedAllocations, as a real host's
// allocations come from a heap the module's seam does not reach. Only for test programs that
// link FailingAllocation.cpp.
#pragma once

#include "FailingAllocation.h"
#include "ReferenceHost.h"
#include "common/PYRXEngineHelper.h"

namespace unwatchedhost {

inline PyrxInterfaceData* QueryInterface(uint32_t module, uint32_t subModule) {
    ScopedUnwatchedAllocations host;
    return refhost::ReferenceHost::QueryInterface(module, subModule);
}

inline int32_t CallFunc(PyrxInterfaceData* handle, uint32_t command, void* input,
                        uint32_t inputSize, void* output, uint32_t* outputSize) {
    ScopedUnwatchedAllocations host;
    return refhost::ReferenceHost::CallFunc(handle, command, input, inputSize, output,
                                            outputSize);
}

inline void ReleaseInterface(PyrxInterfaceData* handle) {
    ScopedUnwatchedAllocations host;
    refhost::ReferenceHost::ReleaseInterface(handle);
}

inline uint32_t RateFile(KXRTERateFileParams* params) {
    ScopedUnwatchedAllocations host;
    return refhost::ReferenceHost::RateFile(params);
}

// Registers the four callbacks (ids 4, 5, 6 and 33) in place of the host's own.
inline void Register() {
    PYRXEngineHelper::SetPYRXCallFnCallback(4, reinterpret_cast<void*>(&QueryInterface));
    PYRXEngineHelper::SetPYRXCallFnCallback(5, reinterpret_cast<void*>(&CallFunc));
    PYRXEngineHelper::SetPYRXCallFnCallback(6, reinterpret_cast<void*>(&ReleaseInterface));
    PYRXEngineHelper::SetPYRXCallFnCallback(33, reinterpret_cast<void*>(&RateFile));
}

}  // namespace unwatchedhost

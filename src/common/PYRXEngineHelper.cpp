#include "common/PYRXEngineHelper.h"

#include "common/Log.h"

std::atomic<PyrxQueryInterfaceFn> g_pfnPyrxQueryInterface{nullptr};
std::atomic<PyrxCallFuncFn> g_pfnPyrxCallFunc{nullptr};
std::atomic<PyrxReleaseInterfaceFn> g_pfnPyrxReleaseInterface{nullptr};

namespace {

constexpr const wchar_t* kSetCallbackName = L"PYRXEngineHelper::SetPYRXCallFnCallback";

void StoreCallback(uint32_t id, void* function) {
    switch (id) {
    case kPyrxQueryInterface:
        g_pfnPyrxQueryInterface.store(reinterpret_cast<PyrxQueryInterfaceFn>(function));
        break;
    case kPyrxCallFunc:
        g_pfnPyrxCallFunc.store(reinterpret_cast<PyrxCallFuncFn>(function));
        KX_LOG_AS(kSetCallbackName, 40, L"fn = %x", static_cast<unsigned>(
                                                        reinterpret_cast<uintptr_t>(function)));
        break;
    case kPyrxReleaseInterface:
        g_pfnPyrxReleaseInterface.store(reinterpret_cast<PyrxReleaseInterfaceFn>(function));
        break;
    case kPyrxRateFile:
        StoreRatingFunctionInModuleOwner(reinterpret_cast<KXRTERateFileFn>(function));
        break;
    default:
        break;
    }
}

}  // namespace

WLStatus PYRXEngineHelper::SetPYRXCallFnCallback(uint32_t id, void* function) {
    StoreCallback(id, function);
    return wlstatus::kSuccess;
}

WLStatus PYRXEngineHelper::ResetPYRXCallFnCallback(uint32_t id) {
    StoreCallback(id, nullptr);
    return wlstatus::kSuccess;
}

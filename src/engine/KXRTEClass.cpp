#include "engine/KXRTEClass.h"

#include <atomic>

#include "common/PYRXEngineHelper.h"

namespace {
std::atomic<KXRTERateFileFn> g_pfnRateFile{nullptr};
}

void StoreRatingFunctionInModuleOwner(KXRTERateFileFn function) { g_pfnRateFile.store(function); }

KXRTERateFileFn GetRegisteredRatingFunction() { return g_pfnRateFile.load(); }

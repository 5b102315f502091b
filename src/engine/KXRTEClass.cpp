#include "engine/KXRTEClass.h"

#include <atomic>

#include "common/PYRXEngineHelper.h"

namespace {
std::atomic<KXRTERateFileFn> g_pfnRateFile{nullptr};
}

// Runs with g_CallbackTableLock held for writing: whatever guards the owner's creation must be
// taken last here and never held while g_CallbackTableLock is asked for.
void StoreRatingFunctionInModuleOwner(KXRTERateFileFn function) { g_pfnRateFile.store(function); }

KXRTERateFileFn GetRegisteredRatingFunction() { return g_pfnRateFile.load(); }

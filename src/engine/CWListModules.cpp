#include "engine/CWListModules.h"

#include <mutex>

#include "common/PYRXEngineHelper.h"

std::atomic<CWListModules*> g_pWListModules{nullptr};

namespace {

std::mutex g_ownerMutex;

// The owner, created when missing; called with g_ownerMutex held.
CWListModules* OwnerLocked() {
    CWListModules* owner = g_pWListModules.load(std::memory_order_relaxed);
    if (owner == nullptr) {
        owner = new CWListModules();
        g_pWListModules.store(owner, std::memory_order_release);
    }
    return owner;
}

}  // namespace

CWListModules* CWListModules::GetOrCreate() {
    CWListModules* owner = g_pWListModules.load(std::memory_order_acquire);
    if (owner != nullptr) {
        return owner;
    }
    std::lock_guard<std::mutex> lock(g_ownerMutex);
    return OwnerLocked();
}

void CWListModules::Delete() {
    std::lock_guard<std::mutex> lock(g_ownerMutex);
    delete g_pWListModules.exchange(nullptr);
}

// Reached from the host callback table with its write lock held; the owner's creation lock
// is taken inside it and never the other way round. Holding it across the store keeps the
// owner from being deleted under it.
void StoreRatingFunctionInModuleOwner(KXRTERateFileFn function) {
    std::lock_guard<std::mutex> lock(g_ownerMutex);
    OwnerLocked()->m_NFC.SetRatingFunction(function);
}

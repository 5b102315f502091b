#include "engine/CWListModules.h"

#include <mutex>

#include "common/PYRXEngineHelper.h"

std::atomic<CWListModules*> g_pWListModules{nullptr};

namespace {
std::mutex g_ownerMutex;
}

CWListModules* CWListModules::GetOrCreate() {
    CWListModules* owner = g_pWListModules.load(std::memory_order_acquire);
    if (owner != nullptr) {
        return owner;
    }
    std::lock_guard<std::mutex> lock(g_ownerMutex);
    owner = g_pWListModules.load(std::memory_order_relaxed);
    if (owner == nullptr) {
        owner = new CWListModules();
        g_pWListModules.store(owner, std::memory_order_release);
    }
    return owner;
}

void CWListModules::Delete() {
    std::lock_guard<std::mutex> lock(g_ownerMutex);
    delete g_pWListModules.exchange(nullptr);
}

// Reached from the host callback table with its write lock held; the owner's creation lock
// is taken inside it and never the other way round.
void StoreRatingFunctionInModuleOwner(KXRTERateFileFn function) {
    CWListModules::GetOrCreate()->m_NFC.SetRatingFunction(function);
}

#include "engine/owner/CWListModules.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "common/Log.h"
#include "common/PYRXEngineHelper.h"

std::atomic<CWListModules*> g_pWListModules{nullptr};

namespace {

// The owner lock: taken for creating and unpublishing. A slim reader/writer lock, statically
// initialised (std::shared_mutex over this toolchain's pthread_rwlock let several exclusive
// holders in at once on its first contended use).
SRWLOCK g_ownerLock = SRWLOCK_INIT;

class ExclusiveOwnerLock {
public:
    ExclusiveOwnerLock() { AcquireSRWLockExclusive(&g_ownerLock); }
    ~ExclusiveOwnerLock() { ReleaseSRWLockExclusive(&g_ownerLock); }
    ExclusiveOwnerLock(const ExclusiveOwnerLock&) = delete;
    ExclusiveOwnerLock& operator=(const ExclusiveOwnerLock&) = delete;
};

// The holds on owners, counted per thread stripe so that threads do not share the counter's
// cache line. A hold is given back on the stripe that counted it.
constexpr uint32_t kHoldStripes = 64;
struct alignas(64) HoldStripe {
    std::atomic<int64_t> holds{0};
};
HoldStripe g_holdStripes[kHoldStripes];

uint32_t ThisThreadsStripe() {
    // Thread ids are multiples of 4.
    return (GetCurrentThreadId() >> 2) % kHoldStripes;
}

bool AnyHold() {
    for (const HoldStripe& stripe : g_holdStripes) {
        if (stripe.holds.load() != 0) {
            return true;
        }
    }
    return false;
}

// Owners unpublished whose holds are still being waited for. A hold that ends while this is
// not 0 wakes the waiters; read after the hold's decrement and raised before the waiter reads
// the counts, so that a waiter either sees the counts at 0 or is woken.
std::atomic<int> g_ownersRetiring{0};
std::mutex g_retireMutex;
std::condition_variable g_holdsEnded;

// The engine's rating-function sink: stores id 33 in the NFC module. Reached from the host
// callback table with its write lock held; the owner lock is taken inside Acquire, never the
// other way round, and the hold keeps the owner from being deleted under the store.
void StoreRatingFunctionInModuleOwner(KXRTERateFileFn function) {
    OwnerRef owner = CWListModules::Acquire();
    if (owner) {
        owner->m_NFC.SetRatingFunction(function);
    }
}

// Installed when the engine library is loaded: this file is part of every binary that can
// reach the module owner.
const bool g_ratingSinkInstalled = [] {
    SetRatingFunctionSink(&StoreRatingFunctionInModuleOwner);
    return true;
}();

}  // namespace

OwnerRef& OwnerRef::operator=(OwnerRef&& other) noexcept {
    if (this != &other) {
        reset();
        m_owner = other.m_owner;
        m_stripe = other.m_stripe;
        other.m_owner = nullptr;
    }
    return *this;
}

void OwnerRef::reset() {
    CWListModules* owner = m_owner;
    m_owner = nullptr;
    if (owner != nullptr) {
        CWListModules::ReleaseHold(m_stripe);
    }
}

OwnerRef CWListModules::Acquire() {
    // Counted before the owner is read: a deletion that unpublishes after this read waits for
    // the count; one that unpublished before it leaves this read without its owner.
    const uint32_t stripe = ThisThreadsStripe();
    g_holdStripes[stripe].holds.fetch_add(1);
    if (CWListModules* owner = g_pWListModules.load()) {
        return OwnerRef(owner, stripe);
    }
    CWListModules* owner = nullptr;
    {
        ExclusiveOwnerLock lock;
        owner = g_pWListModules.load();
        if (owner == nullptr) {
            owner = new (std::nothrow) CWListModules();
            if (owner != nullptr) {
                g_pWListModules.store(owner);
            }
        }
    }
    if (owner == nullptr) {
        KX_LOG(20, L"cannot allocate the module owner");
        ReleaseHold(stripe);
        return OwnerRef();
    }
    return OwnerRef(owner, stripe);
}

void CWListModules::ReleaseHold(uint32_t stripe) {
    // Nothing of the owner is touched here: its deleter may destroy it at once.
    g_holdStripes[stripe].holds.fetch_sub(1);
    if (g_ownersRetiring.load() != 0) {
        std::lock_guard<std::mutex> lock(g_retireMutex);
        g_holdsEnded.notify_all();
    }
}

void CWListModules::Delete(OwnerRef owner) {
    CWListModules* retiring = owner.get();
    if (retiring == nullptr) {
        return;
    }
    bool unpublished = false;
    {
        ExclusiveOwnerLock lock;
        CWListModules* expected = retiring;
        unpublished = g_pWListModules.compare_exchange_strong(expected, nullptr);
    }
    if (!unpublished) {
        return;  // `owner` gives its hold back; the one who unpublished it destroys it
    }
    g_ownersRetiring.fetch_add(1);
    owner.reset();
    {
        std::unique_lock<std::mutex> lock(g_retireMutex);
        g_holdsEnded.wait(lock, [] { return !AnyHold(); });
    }
    g_ownersRetiring.fetch_sub(1);
    delete retiring;
}

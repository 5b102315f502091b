#include "engine/owner/CWListModules.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "common/Log.h"
#include "common/PYRXEngineHelper.h"
#include "common/ThreadStripe.h"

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

// The Acquires under way, per thread stripe: each counts itself from before it reads the
// published owner until its hold is counted on that owner or given back. An Acquire lasts a
// few instructions (or one owner's creation), so a stripe falls to 0 between them even under
// steady traffic.
OwnerHoldStripe g_acquiresUnderWay[kOwnerHoldStripes];

class AcquireUnderWay {
public:
    explicit AcquireUnderWay(uint32_t stripe) : m_stripe(g_acquiresUnderWay[stripe]) {
        m_stripe.count.fetch_add(1);
    }
    ~AcquireUnderWay() { m_stripe.count.fetch_sub(1); }
    AcquireUnderWay(const AcquireUnderWay&) = delete;
    AcquireUnderWay& operator=(const AcquireUnderWay&) = delete;

private:
    OwnerHoldStripe& m_stripe;
};

// Returns once each stripe has been seen at 0: every Acquire that was under way when this
// began has ended. Called after an unpublishing, so that none of them can still count a hold
// on the owner unpublished.
void WaitForAcquiresUnderWay() {
    for (const OwnerHoldStripe& stripe : g_acquiresUnderWay) {
        for (int turn = 0; stripe.count.load() != 0; ++turn) {
            if (turn < 64) {
                YieldProcessor();
            } else {
                Sleep(turn < 128 ? 0 : 1);
            }
        }
    }
}

// Creates and publishes an owner unless one is published; the published one, or null when a
// new one cannot be allocated.
CWListModules* PublishedOrNewOwner() {
    ExclusiveOwnerLock lock;
    CWListModules* owner = g_pWListModules.load();
    if (owner == nullptr) {
        owner = new (std::nothrow) CWListModules();
        if (owner != nullptr) {
            g_pWListModules.store(owner);
        }
    }
    return owner;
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
        owner->ReleaseHold(m_stripe);
    }
}

OwnerRef CWListModules::Acquire() {
    const uint32_t stripe = ThisThreadsStripe(kOwnerHoldStripes);
    // Under way before the owner is read: a deletion that unpublishes the owner read here
    // waits until this hold is counted on it (or given back) before it waits for its holds;
    // one that unpublished before the read leaves this Acquire without that owner.
    const AcquireUnderWay underWay(stripe);
    for (;;) {
        CWListModules* owner = g_pWListModules.load();
        if (owner == nullptr) {
            owner = PublishedOrNewOwner();
            if (owner == nullptr) {
                KX_LOG(20, L"cannot allocate the module owner");
                return OwnerRef();
            }
        }
        owner->m_holds[stripe].count.fetch_add(1);
        if (g_pWListModules.load() == owner) {
            return OwnerRef(owner, stripe);
        }
        // Unpublished meanwhile: its deletion is not kept waiting by a hold taken this late.
        owner->ReleaseHold(stripe);
    }
}

void CWListModules::ReleaseHold(uint32_t stripe) {
    m_holds[stripe].count.fetch_sub(1);
    if (g_ownersRetiring.load() != 0) {
        std::lock_guard<std::mutex> lock(g_retireMutex);
        g_holdsEnded.notify_all();
    }
}

bool CWListModules::AnyHold() const {
    for (const OwnerHoldStripe& stripe : m_holds) {
        if (stripe.count.load() != 0) {
            return true;
        }
    }
    return false;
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
    WaitForAcquiresUnderWay();
    {
        // Only holds taken before the unpublishing are left, and no new one comes.
        std::unique_lock<std::mutex> lock(g_retireMutex);
        g_holdsEnded.wait(lock, [retiring] { return !retiring->AnyHold(); });
    }
    g_ownersRetiring.fetch_sub(1);
    delete retiring;
}

bool CWListModules::NothingRuns() const {
    const WLBasicPlugIn* modules[] = {&m_NFC, &m_GCL, &m_RCL, &m_USL, &m_WFP, &m_EFL, &m_AFI};
    for (const WLBasicPlugIn* module : modules) {
        if (module->IsInitialised()) {
            return false;
        }
    }
    return m_hash.initialised.load() == 0;
}

void CWListModules::FreeIdleAtUnload() {
    if (g_pWListModules.load() == nullptr) {
        return;  // none to free (Acquire would make one)
    }
    OwnerRef owner = Acquire();
    if (owner && owner->NothingRuns()) {
        Delete(std::move(owner));
    }
}

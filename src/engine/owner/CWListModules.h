// The owner of every check module of the engine, and the rule of its lifetime.
//
// Every use of the owner holds it through an OwnerRef for the whole length of the use:
//
//     OwnerRef owner = CWListModules::Acquire();   // gets the owner, creating it when missing
//     if (!owner) {
//         return wlstatus::kOutOfMemory;           // it could not be created (logged)
//     }
//     owner->m_GCL.deinitialize();                 // the owner lives at least as long as `owner`
//
// - Acquire takes a counted hold on the published owner, or creates and publishes one first.
//   A hold may be kept across host calls, locks and nested Acquires (which hold the same
//   owner, or a fresh one when it has been unpublished meanwhile). Never keep a bare pointer
//   or reference into the owner beyond the OwnerRef that it came from.
// - Delete(std::move(owner)) unpublishes that owner (the next Acquire creates a fresh one),
//   gives the caller's hold back, waits until every other hold on it has ended and destroys
//   it. Taking the caller's hold is deliberate: a thread must never wait for the owner's end
//   while it still holds the owner itself.
// - Each owner counts its own holds, in stripes of one cache line each picked by the calling
//   thread: taking and giving back a hold touches no line that other threads share, so checks
//   on many threads do not queue for the owner. Acquire counts itself as under way (in
//   process-wide stripes of the same kind), reads the published owner, counts its hold there
//   and reads again: an owner unpublished meanwhile gets its hold back and the next turn takes
//   the fresh one. Delete unpublishes first, waits until every Acquire that was under way then
//   has ended (from then on none can count a hold on the unpublished owner), and then until
//   the owner's own holds are all given back. Holds on a fresh owner made meanwhile do not
//   keep it waiting, however steady the traffic.
// - Locks: the owner lock guards only the creation and the unpublishing; it is taken after
//   g_CallbackTableLock (the rating store holds that for writing around Acquire) and nothing
//   but the log writer's lock is asked for while it is held (a new owner is constructed under
//   it), so the modules' constructors must not take g_CallbackTableLock. Delete waits and
//   destroys with no lock held: no module teardown runs under the owner lock. The engine's
//   start and stop as a whole are serialised by EngineLifecycleLock
//   (owner/EngineLifecycleLock.h), which comes before both.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "engine/filestat/PYRXBased_FileStatCache.h"
#include "engine/modules/afi/AFIClass.h"
#include "engine/modules/dsv/DSV.h"
#include "engine/modules/dsv/DSVPolicies.h"
#include "engine/modules/dsv/DigitalSignatureProvider.h"
#include "engine/modules/efl/EFLClass.h"
#include "engine/modules/gcl/GCLClass.h"
#include "engine/modules/nfc/KXRTEClass.h"
#include "engine/modules/rcl/RCLClass.h"
#include "engine/modules/usl/USLClass.h"
#include "engine/modules/wfp/CWLPlugInWFP.h"
#include "engine/owner/HashManager.h"

class CWListModules;

// A hold counter on a cache line of its own; a hold is given back on the stripe that counted it.
constexpr uint32_t kOwnerHoldStripes = 64;
struct alignas(64) OwnerHoldStripe {
    std::atomic<int64_t> count{0};
};

// One hold on the module owner; empty when Acquire could not create one. Move-only.
class OwnerRef {
public:
    OwnerRef() = default;
    OwnerRef(OwnerRef&& other) noexcept : m_owner(other.m_owner), m_stripe(other.m_stripe) {
        other.m_owner = nullptr;
    }
    OwnerRef& operator=(OwnerRef&& other) noexcept;
    ~OwnerRef() { reset(); }
    OwnerRef(const OwnerRef&) = delete;
    OwnerRef& operator=(const OwnerRef&) = delete;

    explicit operator bool() const { return m_owner != nullptr; }
    CWListModules* operator->() const { return m_owner; }
    CWListModules& operator*() const { return *m_owner; }
    CWListModules* get() const { return m_owner; }
    // Gives the hold back; the OwnerRef is empty afterwards.
    void reset();

private:
    friend class CWListModules;
    OwnerRef(CWListModules* held, uint32_t stripe) : m_owner(held), m_stripe(stripe) {}

    CWListModules* m_owner = nullptr;
    uint32_t m_stripe = 0;    // where the hold is counted in the owner
};

class CWListModules {
public:
    CWListModules() = default;
    virtual ~CWListModules() = default;
    CWListModules(const CWListModules&) = delete;
    CWListModules& operator=(const CWListModules&) = delete;

    // The get-or-create step: a hold on the owner, created once even when first calls race.
    // Empty only when a new owner cannot be allocated.
    static OwnerRef Acquire();
    // Unpublishes the held owner, waits for the other holds to end, then destroys it (see the
    // rule above). An owner that is no longer published is left to whoever unpublished it.
    static void Delete(OwnerRef owner);
    // At unload by FreeLibrary, when no export runs any more: destroys the published owner when
    // none of its modules runs (one that a call after the engine's de-initialisation made, such
    // as clearing the rating function). An owner whose modules run is left: its workers cannot
    // be stopped under the loader lock.
    static void FreeIdleAtUnload();

    // Members in construction order.
    KXRTEClass m_NFC;
    GCLClass m_GCL;
    RCLClass m_RCL{m_GCL.ListLock()};   // its map is guarded by the good-company list lock
    USLClass m_USL;
    CWLPlugInWFP m_WFP;
    HashManager m_hash;
    EFLClass m_EFL;
    AFIClass m_AFI;
    PYRXBased_FileStatCache m_fileStatCache;
    RealDSVPolicies m_dsvPolicies;
    // The signature provider over the file-state front and the validator over both, made with
    // the owner; null only when memory ran out then (their users answer 0xE000000D). The
    // validator goes first, then the provider.
    std::unique_ptr<RealDigitalSignatureProvider> m_signatureProvider{
        new (std::nothrow) RealDigitalSignatureProvider(&m_fileStatCache)};
    std::unique_ptr<DSV> m_dsv{
        m_signatureProvider ? new (std::nothrow) DSV(m_signatureProvider.get(), &m_fileStatCache)
                            : nullptr};
    // Whether pattern loading checks the global pattern's catalog signature.
    std::atomic<uint32_t> bNeedCheckCatalog{0};

private:
    friend class OwnerRef;
    // Nothing of the owner is touched after the count: its deleter may destroy it at once.
    void ReleaseHold(uint32_t stripe);
    bool AnyHold() const;
    // No module and not the hash object has been started.
    bool NothingRuns() const;

    OwnerHoldStripe m_holds[kOwnerHoldStripes];
};

// The published owner, null while there is none. For identity only (tests, log lines): a
// pointer read from here is not a hold; use Acquire.
extern std::atomic<CWListModules*> g_pWListModules;

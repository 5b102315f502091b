// The good-company module GCL: the names of companies whose valid signature on a file makes the
// file allowed, the company policies of the signature module with their iterator cursor, the
// versions of the three good-company patterns, the open list iterators and the two result
// caches of recent verdicts.
//
// Locks, in order: the base lock (initialisation and de-initialisation, held through the
// initial pattern load), the pattern run lock (PatternRunLock.h: pattern runs and
// de-initialisation; the policy map changes only under it), the list lock (company map,
// policy map, policy cursor, iterator map,
// and the resource-company map of RCL), then the ListResultCache lock or the GCLResultCache
// stripe locks. The list lock is a re-entrant reader/writer lock (RecursiveRWLock) that lives as
// long as the module: the look-ups (FindFirstGoodCompany, the copies and counts) hold it
// shared, every change exclusively; a holder may call the locked operations again (a look-up
// inside a change only counts), and nothing asks for it exclusively while holding it shared.
// The signature policies' slim lock comes after it (a pattern run exchanges their snapshot
// under the list lock; a check holds the slim lock alone, for a pointer's copy). The version
// lock guards the version texts and is taken alone.
//
// Every change of the company map or the policy map raises the list generation and then clears
// both caches, under the list lock. A check reads the generation before it asks for a file's
// signers and inserts its verdict only while the generation is unchanged, so a verdict that
// rests on a list that is gone never outlives the change. The host's stored answers of the
// lists are cleared after the change, with no lock held (StoredListAnswers.h); the cleared
// generation says up to which generation that clear has succeeded, and while it lags behind the
// list generation the ordered check leaves the stored list answers unused.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/RecursiveRWLock.h"
#include "engine/modules/WLBasicPlugIn.h"
#include "engine/modules/dsv/DSVPolicies.h"
#include "engine/modules/dsv/DSVPolicyCursor.h"
#include "engine/modules/dsv/DigitalSignatureProvider.h"
#include "engine/modules/gcl/GCLIterator.h"
#include "engine/modules/gcl/GCLResultCache.h"
#include "engine/modules/gcl/ListResultCache.h"
#include "pattern/PatternRecords.h"

class GCLClass : public WLBasicPlugIn {
public:
    // Values of the company map: where an entry came from (otherwise a pattern's category).
    static constexpr uint32_t kOriginBuiltIn = 0;
    static constexpr uint32_t kOriginAddedByHost = 12;
    // The built-in good companies.
    static constexpr const wchar_t* kBuiltInCompanies[] = {L"Microsoft Corporation",
                                                           L"Zentrova, Inc."};

    // The three good-company patterns, each with a version number and text.
    enum class PatternSlot : uint32_t { Global = 0, OEMVU = 1, OEMLocal = 2 };
    static constexpr std::size_t kPatternSlots = 3;

    // The initial pattern load that initialize runs (the pattern manager, Initial, not forced).
    using PatternLoader = WLStatus (*)(uint32_t enumLoadPtnTiming, uint32_t dwIsForceUpdatePattern);

    GCLClass();
    ~GCLClass() override;

    // Under the base lock. A first call sets the module up (revocation switch 0, the provider,
    // versions 0 and texts "0", iterators stale) and marks it initialised. Then, unless a global
    // pattern version is recorded already, runs `loadPatterns` with the base lock held: its
    // 0x20000000 gives 0x20000000, anything else 0xE02100C5 (the module stays initialised).
    WLStatus initialize(DigitalSignatureProvider* provider, PatternLoader loadPatterns);
    // Under the base lock and then the pattern run lock (so never while a pattern run works):
    // frees every open iterator, empties the company map and both caches, ends the
    // initialised state. The policies, versions, texts and load flags stay.
    // 0xE0210001 when not initialised or on an exception.
    WLStatus deinitialize();

    // Replaces the company map by the built-in companies (value 0).
    void LoadDefaultCompanies();
    // Erases the company of exactly that name when listed, then marks the iterators stale and
    // clears both caches; false only when the map is empty (nothing changes then).
    bool removeGoodCompany(const wchar_t* name);
    // Adds `name` with the value 12 unless it is listed (its value then stays); either way the
    // iterators go stale and both caches are emptied. 0xE000000D (and nothing changed) when
    // memory runs out.
    WLStatus AddGoodCompany(const wchar_t* name);
    // Empties the company map (the built-in companies go too), marks the iterators stale and
    // empties both caches.
    void RemoveAllGoodCompanies();
    // Sets every open iterator stale.
    void invalidateIterators();
    // The name of the file's first signer: `*length` becomes its length + 1 and it is copied
    // (with its terminator) when `buffer` is given and holds that many characters as stated on
    // entry. 0xE0000009 for a missing path or length, 0xE0210006 when the file cannot be
    // opened, 0xE0210001 for no verified signature, 0xE000000D when the signer query's memory
    // runs out.
    WLStatus getIssuerV2(const wchar_t* path, wchar_t* buffer, uint32_t* length);

    // The pattern manager's locked setters: what a run builds aside replaces the module's
    // state whole.
    static GoodCompanyMap DefaultCompanies();
    void ReplaceCompanies(GoodCompanyMap companies);
    CompanyPolicyMap CopyPolicies() const;
    // The merged policies and their copy in the signature policies, both under the list lock
    // (and the pattern run lock); the former maps are freed after the locks. Throws
    // std::bad_alloc, having changed nothing, when the copy or the list lock's hold cannot be
    // had.
    void ReplacePolicies(CompanyPolicyMap policies, RealDSVPolicies& signaturePolicies);
    // A pattern run's swap: under the list lock, `companies` and `*policies` (when given) take
    // the place of the company and policy maps, whose former contents come back in them to be
    // freed by the caller once the lock is left; then the iterators go stale, the list
    // generation rises and both caches are emptied. Called with the pattern run lock held; a
    // caller that holds the list lock already may swap other lists it guards in the same hold.
    void SwapLists(GoodCompanyMap& companies, CompanyPolicyMap* policies);
    // The policy map as it stands, read without the list lock: only pattern runs change it,
    // each under the pattern run lock, which the caller holds.
    const CompanyPolicyMap& PoliciesOfRun() const { return m_policies; }
    // `text` null keeps the text (a version 0 produces none).
    void SetPatternVersion(PatternSlot slot, uint32_t version, const std::wstring* text);
    // Takes `text` without allocating (a run's commit, which must not fail half way); the
    // former text comes back in it.
    void SetPatternVersion(PatternSlot slot, uint32_t version, std::wstring&& text) noexcept;
    uint32_t PatternVersion(PatternSlot slot) const;
    std::wstring PatternVersionText(PatternSlot slot) const;

    // The index of the first of `names` that is a good company (exact, any origin), or npos.
    // Holds the list lock shared; allocates nothing (but what the lock may).
    std::size_t FindFirstGoodCompany(const std::wstring_view* names, std::size_t count) const;
    bool IsGoodCompany(std::wstring_view name) const;
    std::size_t CompanyCount() const;
    GoodCompanyMap CopyCompanies() const;

    // The signature-policy iterator over the merged policy map (under the list lock).
    void DSVIteratorInit();
    WLStatus DSVIteratorFindNext(DSVListIteratorEntry* entry);

    uint64_t ListGeneration() const { return m_listGeneration.load(); }
    // The list generation at which a clear of the host's stored list answers began that has
    // succeeded since; it only rises. One acquire read, no lock: the check's hot path.
    uint64_t ClearedListGeneration() const {
        return m_clearedGeneration.load(std::memory_order_acquire);
    }
    // A clear of every file's stored list answers, begun at `generation`, succeeded. Keeps the
    // highest generation published, whichever of two concurrent clears ends first.
    void StoredListAnswersCleared(uint64_t generation);
    GCLResultCache& ResultCache() { return m_GCLResultCache; }
    ListResultCache& LegacyResultCache() { return m_ListResultCache; }
    // Also guards the resource-company map of RCL.
    RecursiveRWLock& ListLock() { return m_listLock; }
    DigitalSignatureProvider* Provider() const { return m_provider.load(); }
    std::size_t OpenIterators() const;

    // The good-company list iterators (GCLClassIterators.cpp). A handle is looked up in the
    // iterator map before anything else, under the list lock; one that the map does not hold
    // is never followed.
    // A new iterator at the first company (at the end of an empty list), added to the map;
    // its handle goes to `handle`. 0xE000000D (out of memory) or 0xE0210001 (any other
    // exception) leave no iterator behind and 0 in `handle`.
    WLStatus CreateGCLIterator(uint64_t* handle);
    // Frees the iterator of `handle` and forgets the handle; an unknown handle is ignored.
    // Always 0x20000000.
    WLStatus DestroyGCLIterator(uint64_t handle);
    // One step, written into `entry` (see GCLIteratorEntry): a stale iterator restarts at the
    // first company and writes only ok 0; a company of at most 256 characters is returned
    // (ok 1, hasName 1), a longer one passed over (ok 0, hasName 0), both with isLast; at the
    // end of the list ok 0, hasName 0 and isLast 1. 0xE0210001 for an unknown handle.
    WLStatus IncrementGCLIterator(uint64_t handle, GCLIteratorEntry* entry);

    uint8_t RevocationCheck() const { return m_revocationCheck.load(); }
    void SetRevocationCheck(uint8_t on) { m_revocationCheck.store(on); }

private:
    // Called with the list lock held: what every change of the maps does after the change.
    void CompaniesChangedLocked();
    void PoliciesChangedLocked();
    void ClearCachesLocked();

    // Members in this order.
    GoodCompanyMap m_companies;                   // under m_listLock
    mutable RecursiveRWLock m_listLock;
    std::atomic<uint64_t> m_listGeneration{0};    // raised under m_listLock
    std::atomic<uint64_t> m_clearedGeneration{0};  // raised by StoredListAnswersCleared
    CompanyPolicyMap m_policies;                  // under m_listLock
    DSVPolicyCursor m_dsvCursor;                  // under m_listLock
    std::atomic<uint8_t> m_revocationCheck{0};
    std::atomic<uint32_t> m_patternVersions[kPatternSlots] = {};
    std::wstring m_patternVersionTexts[kPatternSlots];   // under m_versionLock
    mutable CriticalSection m_versionLock;
    ListResultCache m_ListResultCache;

public:
    // Set by an initial load of the global (Kestrum.ptn) or OEM VU (KxGOGCL.ptn) pattern that
    // ended without failure; never cleared.
    std::atomic<uint32_t> m_bIsLoadGlobalGCLSucceed{0};
    std::atomic<uint32_t> m_bIsLoadVUOEMGCLSucceed{0};
    // The DSV switch (module 7), stored unchanged; 1 at construction.
    std::atomic<uint32_t> dsvEnabled{1};

private:
    std::atomic<DigitalSignatureProvider*> m_provider{nullptr};   // not owned
    std::map<uint64_t, std::unique_ptr<GCLIterator>> m_iterators; // under m_listLock
    GCLResultCache m_GCLResultCache;
};

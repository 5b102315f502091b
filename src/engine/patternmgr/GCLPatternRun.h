// What one good-company pattern run builds aside: the good-company list, the resource-company
// list, the merged company policies, the AFI policy group ids, the pattern versions and texts
// and the load flags. The modules keep answering from what they hold until Commit puts the
// run's lists in whole; no check ever sees a list half built.
//
// Used by one thread that holds the pattern run lock (PatternRunLock.h) from construction to
// destruction; the lists replaced by Commit are freed when the run is destroyed, with no lock
// held.
#pragma once

#include <cstdint>
#include <string>

#include "engine/modules/gcl/GCLClass.h"
#include "engine/modules/rcl/RCLClass.h"
#include "pattern/PatternRecords.h"

class CWListModules;

class GCLPatternRun {
public:
    enum class Start {
        // A manager run: the built-in companies, no resource companies, no policy group ids.
        FromDefaults,
        // A single load (slot 17 on its own): the lists as the modules hold them.
        FromCurrent,
    };

    GCLPatternRun(CWListModules& owner, Start start);
    GCLPatternRun(const GCLPatternRun&) = delete;
    GCLPatternRun& operator=(const GCLPatternRun&) = delete;

    // The built-in good-company list replaces what the run's files added so far; the other
    // lists stay.
    void UseDefaultCompanies();
    // Type 1 items into the good-company list and type 2 items into the resource-company list,
    // each with `category`; a name already present keeps its value; other types are skipped.
    // The names are copied: the items stay the reader's.
    void AddItems(const WhiteListItemList& items, uint32_t category);
    // A company already in the policy map gains each key it does not hold yet (same length,
    // bytes and date) and then each black digest it does not hold yet, in order; its
    // signer-only flag stays. Another company comes in with a copy of its policy.
    void MergePolicies(const PatternCompanyPolicyMap& policies);
    void SetPolicyGroupIds(const policyGroupIDList& ids);
    const policyGroupIDList& PolicyGroupIds() const { return m_policyGroupIds; }

    uint32_t Version(GCLClass::PatternSlot slot) const;
    // `text` null keeps the slot's text (a version 0 has none).
    void SetVersion(GCLClass::PatternSlot slot, uint32_t version, const std::wstring* text);
    // An initial load of the global or the OEM VU pattern ended without failure.
    void RecordGlobalLoaded() { m_globalLoaded = true; }
    void RecordOEMVULoaded() { m_oemVULoaded = true; }

    // Puts the run into the modules: under the good-company list lock the signature policies'
    // copy (a new snapshot, exchanged under their slim lock) and the company, policy and
    // resource-company maps, with the list generation raised, the caches emptied and the
    // iterators stale; then the versions and texts, the AFI ids under their own lock, the load
    // flags. Called once; the host's stored answers are cleared afterwards, once the run lock is
    // left (ClearStoredListAnswers, owner/StoredListAnswers.h): a host call, never made under
    // the run lock, since host edits of the list wait for that lock. Throws std::bad_alloc,
    // having put nothing in, when the snapshot or the list lock's hold cannot be had.
    void Commit();

    // For tests and diagnostics.
    const GoodCompanyMap& Companies() const { return m_companies; }
    const ResourceCompanyMap& ResourceCompanies() const { return m_resourceCompanies; }

private:
    struct VersionSlot {
        uint32_t number = 0;
        std::wstring text;
        bool numberSet = false;
        bool textSet = false;
    };

    // The policy map the run merges into: a copy of the module's, made when a file first adds
    // to it (a run whose files bring nothing new leaves the module's map and copies nothing).
    CompanyPolicyMap& PoliciesToChange();

    CWListModules& m_owner;
    GoodCompanyMap m_companies;
    ResourceCompanyMap m_resourceCompanies;
    CompanyPolicyMap m_policies;
    bool m_policiesChanged = false;
    policyGroupIDList m_policyGroupIds;
    VersionSlot m_versions[GCLClass::kPatternSlots];
    bool m_globalLoaded = false;
    bool m_oemVULoaded = false;
};

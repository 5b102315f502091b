#include "engine/patternmgr/GCLPatternRun.h"

#include <cstring>
#include <memory>
#include <utility>

#include "common/RecursiveRWLock.h"
#include "engine/owner/CWListModules.h"

namespace {

std::size_t SlotIndex(GCLClass::PatternSlot slot) { return static_cast<std::size_t>(slot); }

// Lengths are compared first, so memcmp reads only bytes that both entries count as key. The same
// bytes with another validBefore are a different key, and both are kept.
bool SameKey(const SignKeyEntry& a, const SignKeyEntry& b) {
    return a.length == b.length && std::memcmp(a.key, b.key, a.length) == 0 &&
           a.validBefore.dwLowDateTime == b.validBefore.dwLowDateTime &&
           a.validBefore.dwHighDateTime == b.validBefore.dwHighDateTime;
}

bool SameDigest(const BlackSha1Entry& a, const BlackSha1Entry& b) {
    return std::memcmp(a.sha1, b.sha1, sizeof(a.sha1)) == 0;
}

template <typename List, typename Same>
bool Holds(const List& held, const typename List::value_type& entry, Same same) {
    for (const auto& present : held) {
        if (same(present, entry)) {
            return true;
        }
    }
    return false;
}

// Whether merging `incoming` into `held` would change it.
bool AddsTo(const CompanyPolicyMap& held, const PatternCompanyPolicyMap& incoming) {
    for (const auto& [company, policy] : incoming) {
        const auto found = held.find(std::wstring_view(company));
        if (found == held.end()) {
            return true;
        }
        for (const SignKeyEntry& key : policy.keys) {
            if (!Holds(found->second.keys, key, SameKey)) {
                return true;
            }
        }
        for (const BlackSha1Entry& digest : policy.blackSha1s) {
            if (!Holds(found->second.blackSha1s, digest, SameDigest)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

GCLPatternRun::GCLPatternRun(CWListModules& owner, Start start) : m_owner(owner) {
    GCLClass& gcl = owner.m_GCL;
    // A run from the defaults leaves the resource companies and group ids empty, so Commit
    // replaces the modules' own with only what this run adds.
    if (start == Start::FromDefaults) {
        m_companies = GCLClass::DefaultCompanies();
    } else {
        m_companies = gcl.CopyCompanies();
        m_resourceCompanies = owner.m_RCL.CopyResourceCompanies();
        m_policyGroupIds = owner.m_AFI.CopyPolicyGroupIDList();
    }
    for (std::size_t i = 0; i < GCLClass::kPatternSlots; ++i) {
        // Only the number is read here; numberSet stays false, so a slot the run never sets is not
        // written back.
        m_versions[i].number = gcl.PatternVersion(static_cast<GCLClass::PatternSlot>(i));
    }
}

void GCLPatternRun::UseDefaultCompanies() { m_companies = GCLClass::DefaultCompanies(); }

void GCLPatternRun::AddItems(const WhiteListItemList& items, uint32_t category) {
    for (const WhiteListItem& item : items) {
        if (item.type == pattern::kItemGoodCompany) {
            m_companies.emplace_hint(m_companies.end(), std::wstring_view(item.text), category);
        } else if (item.type == pattern::kItemResourceCompany) {
            m_resourceCompanies.emplace_hint(m_resourceCompanies.end(),
                                             std::wstring_view(item.text), category);
        }
    }
}

CompanyPolicyMap& GCLPatternRun::PoliciesToChange() {
    if (!m_policiesChanged) {
        m_policies = m_owner.m_GCL.PoliciesOfRun();
        m_policiesChanged = true;
    }
    return m_policies;
}

void GCLPatternRun::MergePolicies(const PatternCompanyPolicyMap& policies) {
    if (!AddsTo(m_policiesChanged ? m_policies : m_owner.m_GCL.PoliciesOfRun(), policies)) {
        return;
    }
    CompanyPolicyMap& merged = PoliciesToChange();
    for (const auto& [company, policy] : policies) {
        const auto found = merged.find(std::wstring_view(company));
        if (found == merged.end()) {
            // Copied: the copy's lists are the heap's, not the reader's arena.
            merged.emplace(std::wstring(company), policy);
            continue;
        }
        CompanyPolicy& held = found->second;
        for (const SignKeyEntry& key : policy.keys) {
            if (!Holds(held.keys, key, SameKey)) {
                held.keys.push_back(key);
            }
        }
        for (const BlackSha1Entry& digest : policy.blackSha1s) {
            if (!Holds(held.blackSha1s, digest, SameDigest)) {
                held.blackSha1s.push_back(digest);
            }
        }
    }
}

void GCLPatternRun::SetPolicyGroupIds(const policyGroupIDList& ids) { m_policyGroupIds = ids; }

uint32_t GCLPatternRun::Version(GCLClass::PatternSlot slot) const {
    return m_versions[SlotIndex(slot)].number;
}

void GCLPatternRun::SetVersion(GCLClass::PatternSlot slot, uint32_t version,
                               const std::wstring* text) {
    VersionSlot& held = m_versions[SlotIndex(slot)];
    held.number = version;
    held.numberSet = true;
    if (text != nullptr) {
        held.text = *text;
        held.textSet = true;
    }
}

void GCLPatternRun::Commit() {
    GCLClass& gcl = m_owner.m_GCL;
    // The signature policies' own snapshot, made before any lock is taken.
    RealDSVPolicies::PolicySnapshot signaturePolicies;
    if (m_policiesChanged) {
        signaturePolicies = std::make_shared<const CompanyPolicyMap>(m_policies);
    }
    // Taking the list lock is the last step that can fail (a thread's first hold may find no
    // memory to record its count, std::bad_alloc): nothing is put in before it, so the run
    // goes in whole or not at all. From here on nothing allocates.
    {
        WriteLockGuard list(gcl.ListLock());
        // The signature policies go first, before the generation is raised: a check that reads
        // the raised generation sees only the new policies. Their slim lock is held for the
        // exchange of two pointers (a check holds it as briefly, never across its SHA-1
        // query); the former snapshot lives on while a check still reads it.
        if (m_policiesChanged) {
            signaturePolicies = m_owner.m_dsvPolicies.Exchange(std::move(signaturePolicies));
        }
        m_owner.m_RCL.SwapResourceCompanies(m_resourceCompanies);
        gcl.SwapLists(m_companies, m_policiesChanged ? &m_policies : nullptr);
    }
    for (std::size_t i = 0; i < GCLClass::kPatternSlots; ++i) {
        VersionSlot& held = m_versions[i];
        if (!held.numberSet) {
            continue;
        }
        const auto slot = static_cast<GCLClass::PatternSlot>(i);
        if (held.textSet) {
            gcl.SetPatternVersion(slot, held.number, std::move(held.text));
        } else {
            gcl.SetPatternVersion(slot, held.number, nullptr);
        }
    }
    m_owner.m_AFI.SetPolicyGroupIDList(std::move(m_policyGroupIds));
    if (m_oemVULoaded) {
        gcl.m_bIsLoadVUOEMGCLSucceed = 1;
    }
    if (m_globalLoaded) {
        gcl.m_bIsLoadGlobalGCLSucceed = 1;
    }
}

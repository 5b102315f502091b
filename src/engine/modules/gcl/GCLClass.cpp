#include "engine/modules/gcl/GCLClass.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "common/Log.h"
#include "engine/modules/gcl/PatternRunLock.h"

namespace {

constexpr uint32_t kInitialLoad = 0;   // the pattern manager's Initial mode
constexpr uint32_t kNotForced = 0;

std::size_t SlotIndex(GCLClass::PatternSlot slot) { return static_cast<std::size_t>(slot); }

}  // namespace

GCLClass::GCLClass() : m_ListResultCache(m_listGeneration), m_GCLResultCache(m_listGeneration) {}

GCLClass::~GCLClass() = default;

// The first call sets the module up and loads the patterns. A later call returns at once if the
// global pattern has a version, and otherwise only tries the load again, ignoring its provider
// argument.
WLStatus GCLClass::initialize(DigitalSignatureProvider* provider, PatternLoader loadPatterns) {
    CriticalSectionGuard guard(baseLock);
    if (!IsInitialised()) {
        m_revocationCheck = 0;
        m_provider = provider;
        // Set before the load, so a failed load leaves the module initialised and the next call
        // goes straight to the retry.
        initialised = 1;
        {
            CriticalSectionGuard versions(m_versionLock);
            for (std::size_t i = 0; i < kPatternSlots; ++i) {
                m_patternVersions[i] = 0;
                m_patternVersionTexts[i] = L"0";
            }
        }
        invalidateIterators();
    } else if (m_patternVersions[SlotIndex(PatternSlot::Global)].load() != 0) {
        return wlstatus::kSuccess;
    }
    // A missing loader counts as a failed load. The loader runs with baseLock held.
    if (loadPatterns == nullptr || loadPatterns(kInitialLoad, kNotForced) != wlstatus::kSuccess) {
        return wlstatus::kGCLPatternLoadFailed;
    }
    return wlstatus::kSuccess;
}

WLStatus GCLClass::deinitialize() {
    CriticalSectionGuard guard(baseLock);
    CriticalSectionGuard run(PatternRunLock());
    if (!IsInitialised()) {
        return wlstatus::kEngineFailure;
    }
    try {
        // Freed after the list lock is left.
        std::map<uint64_t, std::unique_ptr<GCLIterator>> iterators;
        GoodCompanyMap companies;
        {
            WriteLockGuard list(m_listLock);
            iterators.swap(m_iterators);
            companies.swap(m_companies);
            ++m_listGeneration;
            ClearCachesLocked();
        }
        initialised = 0;
        return wlstatus::kSuccess;
    } catch (...) {
        return wlstatus::kEngineFailure;
    }
}

GoodCompanyMap GCLClass::DefaultCompanies() {
    GoodCompanyMap companies;
    for (const wchar_t* name : kBuiltInCompanies) {
        companies.emplace(name, kOriginBuiltIn);
    }
    return companies;
}

void GCLClass::LoadDefaultCompanies() { ReplaceCompanies(DefaultCompanies()); }

void GCLClass::ReplaceCompanies(GoodCompanyMap companies) {
    CriticalSectionGuard run(PatternRunLock());
    WriteLockGuard list(m_listLock);
    m_companies.swap(companies);
    CompaniesChangedLocked();
}

bool GCLClass::removeGoodCompany(const wchar_t* name) {
    CriticalSectionGuard run(PatternRunLock());
    WriteLockGuard list(m_listLock);
    if (m_companies.empty()) {
        return false;
    }
    if (name != nullptr) {
        const auto found = m_companies.find(std::wstring_view(name));
        if (found != m_companies.end()) {
            m_companies.erase(found);
        }
    }
    CompaniesChangedLocked();
    return true;
}

WLStatus GCLClass::AddGoodCompany(const wchar_t* name) {
    try {
        std::wstring key(name);
        CriticalSectionGuard run(PatternRunLock());
        WriteLockGuard list(m_listLock);
        // An insertion never replaces an entry: a listed company keeps its origin.
        m_companies.emplace(std::move(key), kOriginAddedByHost);
        CompaniesChangedLocked();
    } catch (const std::bad_alloc&) {
        KX_LOG(20, L"no memory for the company");
        return wlstatus::kOutOfMemory;
    }
    return wlstatus::kSuccess;
}

void GCLClass::RemoveAllGoodCompanies() { ReplaceCompanies(GoodCompanyMap()); }

void GCLClass::invalidateIterators() {
    WriteLockGuard list(m_listLock);
    for (auto& iterator : m_iterators) {
        iterator.second->valid = 0;
    }
}

// The caller holds m_listLock, and invalidateIterators enters it a second time, so this lock too
// must allow re-entry by its owner.
void GCLClass::CompaniesChangedLocked() {
    invalidateIterators();
    ++m_listGeneration;
    ClearCachesLocked();
}

// For callers that hold m_listLock. Unlike a company change, a policy change leaves open iterators
// valid.
void GCLClass::PoliciesChangedLocked() {
    ++m_listGeneration;
    ClearCachesLocked();
}

void GCLClass::ClearCachesLocked() {
    m_ListResultCache.Clear();
    m_GCLResultCache.Clear();
}

CompanyPolicyMap GCLClass::CopyPolicies() const {
    ReadLockGuard list(m_listLock);
    return m_policies;
}

void GCLClass::ReplacePolicies(CompanyPolicyMap policies, RealDSVPolicies& signaturePolicies) {
    RealDSVPolicies::PolicySnapshot copy = std::make_shared<const CompanyPolicyMap>(policies);
    CriticalSectionGuard run(PatternRunLock());
    // The list lock first, the one step that can still fail (std::bad_alloc, nothing changed);
    // then the signature policies, before the generation is raised below, which keeps any
    // verdict against the former ones out of the caches.
    WriteLockGuard list(m_listLock);
    copy = signaturePolicies.Exchange(std::move(copy));
    m_policies.swap(policies);
    PoliciesChangedLocked();
    // The guards end first: `policies` and `copy`, now the former maps, are freed after the
    // locks (the former snapshot when its last reader drops it).
}

void GCLClass::SwapLists(GoodCompanyMap& companies, CompanyPolicyMap* policies) {
    WriteLockGuard list(m_listLock);
    m_companies.swap(companies);
    if (policies != nullptr) {
        m_policies.swap(*policies);
    }
    CompaniesChangedLocked();
}

void GCLClass::StoredListAnswersCleared(uint64_t generation) {
    uint64_t published = m_clearedGeneration.load(std::memory_order_relaxed);
    while (published < generation &&
           !m_clearedGeneration.compare_exchange_weak(published, generation,
                                                      std::memory_order_release,
                                                      std::memory_order_relaxed)) {
    }
}

void GCLClass::SetPatternVersion(PatternSlot slot, uint32_t version, const std::wstring* text) {
    // Without a text only the number changes and the stored text stays.
    if (text == nullptr) {
        m_patternVersions[SlotIndex(slot)] = version;
        return;
    }
    // The copy is made before the noexcept overload starts, so a failed allocation changes neither
    // number nor text.
    SetPatternVersion(slot, version, std::wstring(*text));
}

void GCLClass::SetPatternVersion(PatternSlot slot, uint32_t version, std::wstring&& text) noexcept {
    m_patternVersions[SlotIndex(slot)] = version;
    CriticalSectionGuard versions(m_versionLock);
    // Swapped rather than copied: nothing is allocated, which the noexcept promise depends on.
    m_patternVersionTexts[SlotIndex(slot)].swap(text);
    // The former text, now in `text`, is freed by the caller after the lock.
}

uint32_t GCLClass::PatternVersion(PatternSlot slot) const {
    return m_patternVersions[SlotIndex(slot)].load();
}

std::wstring GCLClass::PatternVersionText(PatternSlot slot) const {
    CriticalSectionGuard versions(m_versionLock);
    return m_patternVersionTexts[SlotIndex(slot)];
}

std::size_t GCLClass::FindFirstGoodCompany(const std::wstring_view* names,
                                           std::size_t count) const {
    ReadLockGuard list(m_listLock);
    for (std::size_t i = 0; i < count; ++i) {
        if (m_companies.find(names[i]) != m_companies.end()) {
            return i;
        }
    }
    return std::wstring_view::npos;
}

bool GCLClass::IsGoodCompany(std::wstring_view name) const {
    return FindFirstGoodCompany(&name, 1) == 0;
}

std::size_t GCLClass::CompanyCount() const {
    ReadLockGuard list(m_listLock);
    return m_companies.size();
}

GoodCompanyMap GCLClass::CopyCompanies() const {
    ReadLockGuard list(m_listLock);
    return m_companies;
}

void GCLClass::DSVIteratorInit() {
    WriteLockGuard list(m_listLock);
    m_dsvCursor.Start(m_policies);
}

WLStatus GCLClass::DSVIteratorFindNext(DSVListIteratorEntry* entry) {
    WriteLockGuard list(m_listLock);
    return m_dsvCursor.Step(m_policies, entry);
}

std::size_t GCLClass::OpenIterators() const {
    ReadLockGuard list(m_listLock);
    return m_iterators.size();
}

WLStatus GCLClass::getIssuerV2(const wchar_t* path, wchar_t* buffer, uint32_t* length) {
    if (path == nullptr || path[0] == L'\0' || length == nullptr) {
        return wlstatus::kInvalidParameter;
    }
    DigitalSignatureProvider* provider = m_provider.load();
    if (provider == nullptr) {
        return wlstatus::kEngineFailure;
    }
    SignerInfoList signers;
    signers.signers.resize(1);
    if (!provider->GetIssuer(path, 0, &signers)) {
        if (signers.status == signerlist::kOutOfMemory) {
            return wlstatus::kOutOfMemory;   // as when the memory ran out outside the query
        }
        return signers.status == 2 ? wlstatus::kFileCannotBeOpened : wlstatus::kEngineFailure;
    }
    const std::wstring& name = signers.signers[0].subject;
    const uint32_t needed = static_cast<uint32_t>(name.size() + 1);
    const uint32_t capacity = *length;
    *length = needed;
    if (buffer != nullptr && needed <= capacity) {
        std::memcpy(buffer, name.c_str(), needed * sizeof(wchar_t));
    }
    return wlstatus::kSuccess;
}

#include <atomic>
#include <cstring>
#include <utility>

#include "common/Log.h"
#include "common/SlimLockGuards.h"
#include "engine/filestat/FileStatRecord.h"
#include "engine/modules/dsv/DSVPolicies.h"
#include "engine/modules/dsv/HardcodedPolicyValues.h"
#include "engine/modules/dsv/SetFirstErrorText.h"

namespace {

using namespace dsvstatus;

// Numbers the snapshots of every policy store in the process, so that a number names one
// snapshot of one store for good (a store made later at the address of a deleted one starts
// with a number no thread has seen).
std::atomic<uint64_t> g_snapshotNumbers{1};

// One thread's copy of the snapshot it read last, with its store and number: while the store
// still holds that number, the thread's checks read the copy and write nothing that another
// thread reads (no lock word, no reference count).
struct ThreadsSnapshot {
    const RealDSVPolicies* store = nullptr;
    uint64_t number = 0;
    RealDSVPolicies::PolicySnapshot snapshot;
};

ThreadScratch<ThreadsSnapshot> g_threadsSnapshots;

bool IsZero(const FILETIME& time) { return time.dwLowDateTime == 0 && time.dwHighDateTime == 0; }

// Length 0 is settled without memcmp, because data() of an empty vector may be null.
bool SameBytes(const std::vector<uint8_t>& bytes, const uint8_t* other, std::size_t length) {
    return bytes.size() == length && (length == 0 || std::memcmp(bytes.data(), other, length) == 0);
}

// The matched signer goes to the front; the former first takes its place.
void MoveToFront(SignerInfoList& signers, std::size_t index) {
    if (index != 0) {
        std::swap(signers.signers[0], signers.signers[index]);
    }
}

// The bit of the first company policy that matches one signer, or 0.
uint32_t MatchCompanyPolicy(const wchar_t* path, const CompanyPolicy& policy,
                            const SignerInfo& signer, PolicySha1& sha1, SignerInfoList& signers) {
    // A signer-only policy decides before the SHA-1 is asked for, so it costs no cache query.
    if (policy.signerOnly != 0) {
        KX_LOG_AS(L"RealDSVPolicies::Check", 40, L"file(%s) matches SignerOnly", path);
        return kSignerOnly;
    }
    // Without the SHA-1 (memory ran out for it included) the keys are still compared.
    sha1.Ensure(signers);
    // Without a digest the SHA-1 list is skipped, but the key rules below still apply.
    if (sha1.Obtained()) {
        for (const BlackSha1Entry& black : policy.blackSha1s) {
            if (std::memcmp(black.sha1, sha1.Digest(), sizeof(black.sha1)) == 0) {
                KX_LOG_AS(L"RealDSVPolicies::Check", 40, L"file(%s) matches black sha1", path);
                return kBlackSha1;
            }
        }
    }
    for (const SignKeyEntry& key : policy.keys) {
        if (!SameBytes(signer.publicKey, key.key, key.length) || IsZero(key.validBefore)) {
            continue;
        }
        // A sign time equal to validBefore already matches. A zero sign time sorts before any
        // non-zero limit and so does not match here, unlike in the compiled-in key rule.
        if (CompareFileTime(&signer.signTime, &key.validBefore) >= 0) {
            KX_LOG_AS(L"RealDSVPolicies::Check", 40, L"file(%s) matches black sign time", path);
            return kBlackSignTime;
        }
    }
    return 0;
}

}  // namespace

void PolicySha1::Ensure(SignerInfoList& signers) {
    if (m_queried) {
        return;
    }
    m_queried = true;
    m_info = LeaseFileStatInfo(fileinfo::kSHA1);
    if (!m_info) {
        KX_LOG_AS(L"RealDSVPolicies::Check", 20, L"insufficient memory");
        m_status = filestat::kOutOfMemory;
        return;
    }
    m_status = m_fileStatCache->Get(m_path, &*m_info, m_noSizeLimit);
    if (m_status != filestat::kOk && !OutOfMemory() && !signers.signers.empty()) {
        SetFirstErrorText(signers.signers[0].subject, L"Fail: get Sign fail from File State Cache",
                          m_status);
    }
}

// Walks the signers in list order. The SHA-1 is asked for only once a subject equals one of the
// two compiled-in names, so other files cost no query here.
bool RealDSVPolicies::CheckHardcodedPolicies(PolicySha1& sha1, SignerInfoList& signers,
                                             uint32_t* flags) {
    using namespace hardcodedpolicy;
    for (std::size_t i = 0; i < signers.signers.size(); ++i) {
        const SignerInfo& signer = signers.signers[i];
        uint32_t matched = 0;
        if (signer.subject == kMakerSubject) {
            sha1.Ensure(signers);
            if (sha1.Obtained()) {
                for (const auto& black : kMakerBlackSha1) {
                    if (std::memcmp(black, sha1.Digest(), kSha1Bytes) == 0) {
                        matched = kBlackSha1;
                    }
                }
            }
            // A signature of the black key passes only with a sign time at or before the
            // threshold.
            if (matched == 0 && SameBytes(signer.publicKey, kMakerBlackKey, kMakerKeyBytes) &&
                (IsZero(signer.signTime) ||
                 CompareFileTime(&kMakerKeySignTimeThreshold, &signer.signTime) < 0)) {
                // A zero sign time would sort before the threshold and pass, which is why it is
                // tested separately and counts as a match.
                matched = kBlackSignTime;
            }
        } else if (signer.subject == kOutsideSubject) {
            sha1.Ensure(signers);
            if (sha1.Obtained() && std::memcmp(kOutsideBlackSha1, sha1.Digest(), kSha1Bytes) == 0) {
                matched = kBlackSha1;
            }
        }
        if (matched != 0) {
            *flags |= matched;
            // `signer` refers to slot i, which holds another record after the swap, so it must not
            // be read from here on.
            MoveToFront(signers, i);
            return true;
        }
    }
    return false;
}

uint32_t RealDSVPolicies::Check(const wchar_t* path, FileStatCache* fileStatCache,
                                uint32_t bNoSizeLimitWhenQueryFileStatCache,
                                SignerInfoList& signers, uint32_t* flags) {
    *flags = 0;
    if (signers.signers.empty()) {
        *flags = kNoSigner;
        return dsvverdict::kNoDecision;
    }
    PolicySha1 sha1(path, fileStatCache, bNoSizeLimitWhenQueryFileStatCache);
    if (CheckHardcodedPolicies(sha1, signers, flags)) {
        KX_LOG(40, L"file(%s) matches hardcoded policies", path);
        return dsvverdict::kPolicyMatched;
    }
    // Only a signer with built-in policies has asked for the SHA-1 so far: its black digests
    // went uncompared when memory ran out for it.
    const bool builtInDigestsUnseen = sha1.OutOfMemory();
    // Held to the end of the walk; a replacement meanwhile changes nothing that it reads.
    const ScratchLease<ThreadsSnapshot> copy = g_threadsSnapshots.Lease();
    PolicySnapshot ownHold;   // without the thread's copy (memory ran out for it)
    const CompanyPolicyMap* policies = nullptr;
    if (copy) {
        if (copy->store != this || copy->number != m_number.load(std::memory_order_acquire)) {
            uint64_t number = 0;
            PolicySnapshot current = Current(&number);
            copy->snapshot.swap(current);   // the former copy goes with `current`
            copy->store = this;
            copy->number = number;
        }
        policies = copy->snapshot.get();
    } else {
        ownHold = Current();
        policies = ownHold.get();
    }
    if (policies != nullptr) {
        for (std::size_t i = 0; i < signers.signers.size(); ++i) {
            const auto policy = policies->find(signers.signers[i].subject);
            if (policy == policies->end()) {
                continue;
            }
            KX_LOG(60, L"checking against company `%s'...", signers.signers[i].subject.c_str());
            const uint32_t matched =
                MatchCompanyPolicy(path, policy->second, signers.signers[i], sha1, signers);
            if (matched != 0) {
                *flags = matched;
                MoveToFront(signers, i);
                return builtInDigestsUnseen ? dsvverdict::kMatchedBuiltInDigestsUnseen
                                            : dsvverdict::kPolicyMatched;
            }
        }
    }
    // A black digest may have gone unseen: the check fails rather than find the file clean.
    if (sha1.OutOfMemory()) {
        return dsvverdict::kOutOfMemory;
    }
    if (sha1.Queried() && sha1.Status() == filestat::kTooLarge) {
        KX_LOG(40, L"file(%s) size too big", path);
        return dsvverdict::kFileTooLarge;
    }
    KX_LOG(60, L"file(%s) does not match any policy, return...", path);
    return dsvverdict::kNoDecision;
}

RealDSVPolicies::PolicySnapshot RealDSVPolicies::Exchange(PolicySnapshot policies) noexcept {
    const uint64_t number = g_snapshotNumbers.fetch_add(1);
    ExclusiveSlimLockGuard guard(m_lock);
    m_current.swap(policies);
    m_number.store(number, std::memory_order_release);
    return policies;
}

void RealDSVPolicies::Replace(CompanyPolicyMap policies) {
    PolicySnapshot snapshot = std::make_shared<const CompanyPolicyMap>(std::move(policies));
    snapshot = Exchange(std::move(snapshot));  // the former one, dropped here after the lock
}

RealDSVPolicies::PolicySnapshot RealDSVPolicies::Current(uint64_t* number) const noexcept {
    SharedSlimLockGuard guard(m_lock);
    if (number != nullptr) {
        *number = m_number.load(std::memory_order_relaxed);
    }
    return m_current;
}

CompanyPolicyMap RealDSVPolicies::Snapshot() const {
    const PolicySnapshot current = Current();
    return current ? *current : CompanyPolicyMap();
}

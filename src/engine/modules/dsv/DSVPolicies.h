// The signature policies: the built-in ones and the company policies of the pattern files,
// checked against a file's signers.
#pragma once

#include <cstdint>

#include "common/CriticalSection.h"
#include "engine/filestat/FileStatCache.h"
#include "engine/modules/dsv/DSVRecords.h"
#include "pattern/PatternRecords.h"

// Verdicts of a policy check.
namespace dsvverdict {
constexpr uint32_t kNoDecision = 0;
constexpr uint32_t kPolicyMatched = 2;
constexpr uint32_t kFileTooLarge = 3;  // the file is too large for its SHA-1
}  // namespace dsvverdict

class DSVPolicies {
public:
    virtual ~DSVPolicies() = default;
    // Checks the signers (in list order) against the policies; on a match the matched signer
    // is moved to the front of `signers`. `flags` receives the DSVStatus bit of the match
    // (0x04, 0x08 or 0x200), or 0x02 for an empty signer list.
    virtual uint32_t Check(const wchar_t* path, FileStatCache* fileStatCache,
                           uint32_t bNoSizeLimitWhenQueryFileStatCache, SignerInfoList& signers,
                           uint32_t* flags) = 0;
};

// The file's SHA-1 as one policy check asks for it: at most once, and only when a signer has
// a policy or a built-in name.
class PolicySha1 {
public:
    PolicySha1(const wchar_t* path, FileStatCache* fileStatCache, uint32_t noSizeLimit)
        : m_path(path), m_fileStatCache(fileStatCache), m_noSizeLimit(noSizeLimit) {}

    // Makes the query unless it was made; a failure's code goes into the first signer's
    // subject (when empty) as "Fail: get Sign fail from File State Cache (<code>)".
    void Ensure(SignerInfoList& signers);
    bool Obtained() const { return m_info.sha1Valid == 1; }
    const uint8_t* Digest() const { return m_info.sha1; }
    // The front's answer: 0 ok, 1 no information, 2 cannot open, 3 too large; 0 while unasked.
    uint32_t Status() const { return m_status; }
    bool Queried() const { return m_queried; }

private:
    const wchar_t* m_path;
    FileStatCache* m_fileStatCache;
    uint32_t m_noSizeLimit;
    FileStatInfo m_info;
    bool m_queried = false;
    uint32_t m_status = 0;
};

// The policy store of the module owner: a copy of the good-company module's merged company
// policies, replaced whole after each pattern load, under its own lock.
class RealDSVPolicies : public DSVPolicies {
public:
    RealDSVPolicies() = default;
    ~RealDSVPolicies() override = default;
    RealDSVPolicies(const RealDSVPolicies&) = delete;
    RealDSVPolicies& operator=(const RealDSVPolicies&) = delete;

    // The built-in policies first (without the lock), then the company policies of the
    // signers in list order under the lock, which is held through the SHA-1 query made there.
    uint32_t Check(const wchar_t* path, FileStatCache* fileStatCache,
                   uint32_t bNoSizeLimitWhenQueryFileStatCache, SignerInfoList& signers,
                   uint32_t* flags) override;

    // The maker's and the outside signer's built-in policies; true on a match, whose bit is
    // ORed into `flags` and whose signer is moved to the front. Uses no member; `sha1` is the
    // check's own query, shared with the company policies.
    static bool CheckHardcodedPolicies(PolicySha1& sha1, SignerInfoList& signers,
                                       uint32_t* flags);

    // Replaces the whole map (the copy is made by the caller, outside the lock).
    void Replace(CompanyPolicyMap policies);
    // Exchanges the whole map with `policies` under the lock: the former map comes back in it,
    // for the caller to free where it holds no lock.
    void Swap(CompanyPolicyMap& policies);
    // A copy of the map as it stands (tests and diagnostics).
    CompanyPolicyMap Snapshot() const;

private:
    CompanyPolicyMap m_policies;
    mutable CriticalSection m_lock;
};

// The signature policies: the built-in ones and the company policies of the pattern files,
// checked against a file's signers.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/ThreadScratch.h"
#include "engine/filestat/FileStatCache.h"
#include "engine/modules/dsv/DSVRecords.h"
#include "pattern/PatternRecords.h"

// Verdicts of a policy check.
namespace dsvverdict {
constexpr uint32_t kNoDecision = 0;
constexpr uint32_t kPolicyMatched = 2;
constexpr uint32_t kFileTooLarge = 3;  // the file is too large for its SHA-1
// Memory ran out for the file's SHA-1 (logged) and no comparison without it matched.
constexpr uint32_t kOutOfMemory = 4;
// A company policy matched (a block, as kPolicyMatched) while memory had run out for the SHA-1
// that a built-in policy needed: a caller that keeps only the maker's verdicts cannot tell
// whether the maker's own black digests match, and fails as for kOutOfMemory.
constexpr uint32_t kMatchedBuiltInDigestsUnseen = 5;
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
    // subject (when empty) as "Fail: get Sign fail from File State Cache (<code>)", except
    // memory running out (OutOfMemory): the comparisons that need no SHA-1 still decide, and
    // only a check that none of them decides fails.
    void Ensure(SignerInfoList& signers);
    bool Obtained() const { return m_info && m_info->sha1Valid == 1; }
    bool OutOfMemory() const { return m_status == filestat::kOutOfMemory; }
    const uint8_t* Digest() const { return m_info->sha1; }
    // The front's answer: 0 ok, 1 no information, 2 cannot open, 3 too large; 0 while unasked.
    uint32_t Status() const { return m_status; }
    bool Queried() const { return m_queried; }

private:
    const wchar_t* m_path;
    FileStatCache* m_fileStatCache;
    uint32_t m_noSizeLimit;
    // The calling thread's record of the answer (LeaseFileStatInfo), so that a check
    // allocates nothing for the path the front copies into it; leased when the query is made.
    ScratchLease<FileStatInfo> m_info;
    bool m_queried = false;
    uint32_t m_status = 0;
};

// The policy store of the module owner: a copy of the good-company module's merged company
// policies, replaced whole after each pattern load.
//
// The copy is an immutable snapshot, kept alive by a reference count while a check reads it:
// a check walks it with no lock held, so the file's SHA-1 query that a check may make (a host
// round trip, or hashing the file) keeps no other check and no pattern run waiting. Each
// snapshot put in gets a number of its own. A thread keeps a counted copy of the snapshot it
// read last, with its number: while the store still holds that number, the thread's checks read
// their copy and write nothing another thread reads (on many threads a shared lock word or
// reference count written by every check would serialise them); a thread that finds another
// number takes the current snapshot under a shared hold of the slim lock (the time of one
// pointer copy) in place of its copy. A replacement exchanges the pointer and the number under
// an exclusive hold of the same lock; the former snapshot is freed by whichever of its holders
// drops it last: a check that still reads it, or a thread's copy (replaced at that thread's
// next check, or freed when the thread ends). The slim lock is taken last: nothing is asked
// for while it is held.
class RealDSVPolicies : public DSVPolicies {
public:
    using PolicySnapshot = std::shared_ptr<const CompanyPolicyMap>;

    RealDSVPolicies() = default;
    ~RealDSVPolicies() override = default;
    RealDSVPolicies(const RealDSVPolicies&) = delete;
    RealDSVPolicies& operator=(const RealDSVPolicies&) = delete;

    // The built-in policies first, then the company policies of the signers in list order,
    // read from the snapshot current when the walk starts. When memory runs out for the file's
    // SHA-1, the signer-only flags, the keys and sign times are compared all the same and a
    // match decides (verdict 2); verdict 4 only when none matches.
    uint32_t Check(const wchar_t* path, FileStatCache* fileStatCache,
                   uint32_t bNoSizeLimitWhenQueryFileStatCache, SignerInfoList& signers,
                   uint32_t* flags) override;

    // The maker's and the outside signer's built-in policies; true on a match, whose bit is
    // ORed into `flags` and whose signer is moved to the front. Uses no member; `sha1` is the
    // check's own query, shared with the company policies.
    static bool CheckHardcodedPolicies(PolicySha1& sha1, SignerInfoList& signers,
                                       uint32_t* flags);

    // Puts `policies` (null: none) in place whole; the former snapshot comes back, for the
    // caller to drop where it holds no lock. Allocates nothing.
    [[nodiscard]] PolicySnapshot Exchange(PolicySnapshot policies) noexcept;
    // Puts a snapshot of `policies` in place; the former one is dropped after the lock.
    void Replace(CompanyPolicyMap policies);
    // The snapshot current now (null: no policies), and its number when `number` is given.
    PolicySnapshot Current(uint64_t* number = nullptr) const noexcept;
    // A copy of the map as it stands (tests and diagnostics).
    CompanyPolicyMap Snapshot() const;

private:
    mutable SRWLOCK m_lock = SRWLOCK_INIT;   // over m_current's copies and exchanges only
    PolicySnapshot m_current;
    // m_current's number (0: none put in yet); changed under m_lock, read without it by the
    // checks that compare it with their thread's copy.
    std::atomic<uint64_t> m_number{0};
};

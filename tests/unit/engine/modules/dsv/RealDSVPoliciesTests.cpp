// The signature policies: the company policies of the pattern files and the built-in ones,
// the one SHA-1 query they share, and the lock held through it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LockTestThread.h"
#include "SignatureFixture.h"
#include "common/FileStatRecords.h"
#include "engine/modules/dsv/DSVPolicies.h"
#include "engine/modules/dsv/HardcodedPolicyValues.h"

namespace {

using namespace hardcodedpolicy;

// Both keys begin with the same four bytes and have the same length, so a comparison that looked
// only at the head would take one for the other.
const std::vector<uint8_t> kKeyA = {0x30, 0x0d, 0x02, 0x06, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
const std::vector<uint8_t> kKeyB = {0x30, 0x0d, 0x02, 0x06, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
// The low half is 0, so kDate - 1 borrows from the high half and becomes 0x01D8FFFFFFFFFFFF. Its
// low half is then larger than the date's, which tells a true 64-bit comparison from one made on
// the halves separately.
const uint64_t kDate = 0x01D9000000000000ull;

SignKeyEntry Key(const std::vector<uint8_t>& bytes, uint64_t validBefore) {
    SignKeyEntry key;
    std::memcpy(key.key, bytes.data(), bytes.size());
    key.length = static_cast<uint32_t>(bytes.size());
    key.validBefore.dwLowDateTime = static_cast<DWORD>(validBefore);
    key.validBefore.dwHighDateTime = static_cast<DWORD>(validBefore >> 32);
    return key;
}

BlackSha1Entry Black(const uint8_t* sha1) {
    BlackSha1Entry entry;
    std::memcpy(entry.sha1, sha1, sizeof(entry.sha1));
    return entry;
}

// Calls the policies directly with hand-made signer records, without the validator in front. The
// file's SHA-1 still comes through the owner's cache, so the host's query count shows whether a
// policy asked for it.
class Policies : public SignatureTest {
protected:
    SignerInfo Record(const std::wstring& subject, const std::vector<uint8_t>& key = {},
                      uint64_t signTime = 0) {
        SignerInfo signer;
        signer.subject = subject;
        signer.publicKey = key;
        signer.signTime = Time(signTime);
        signer.verified = 1;
        return signer;
    }
    uint32_t Check(SignerInfoList& signers, uint32_t& flags) {
        // The list is passed by reference because Check may reorder it and may write a failure
        // text into its first record.
        return policies.Check(kPath.c_str(), &owner->m_fileStatCache, 0, signers, &flags);
    }
    std::vector<std::wstring> Subjects(const SignerInfoList& signers) {
        std::vector<std::wstring> subjects;
        for (const SignerInfo& s : signers.signers) {
            subjects.push_back(s.subject);
        }
        return subjects;
    }

    RealDSVPolicies policies;
};

}  // namespace

TEST_F(Policies, CompanyPoliciesDecideByTheFirstSignerThatMatches) {
    Script(kPath, {});
    CompanyPolicy signerOnly;
    signerOnly.signerOnly = 1;
    // Signer-only is decided before the digest is needed: the case below expects flag 0x200, not
    // 0x08, and no SHA-1 query.
    signerOnly.blackSha1s.push_back(Black(kFileSha1));  // signer-only comes first
    CompanyPolicy blackDigest;
    blackDigest.blackSha1s.push_back(Black(kFileSha1));
    CompanyPolicy keys;
    keys.keys.push_back(Key(kKeyA, 0));       // no date: never matches
    keys.keys.push_back(Key(kKeyB, kDate));
    CompanyPolicyMap map;
    map[L"Only Co"] = signerOnly;
    map[L"Digest Co"] = blackDigest;
    map[L"Key Co"] = keys;
    map[L"Empty Co"] = CompanyPolicy();
    policies.Replace(map);

    struct Case {
        const char* what;
        std::vector<SignerInfo> signers;
        uint32_t verdict;
        uint32_t flags;
        std::wstring first;      // the signer at the front afterwards
        uint32_t sha1Queries;    // file-state queries made
    };
    // The flags are 0x200 for signer-only, 0x08 for a black digest and 0x04 for a key. The SHA-1
    // is asked for as soon as a signer has a policy that is not signer-only, even one with no
    // digests. A key matches from its date on: kDate and kDate + 1 count, kDate - 1 does not.
    // Names compare with case, so "key co" finds no policy and makes no query.
    const Case cases[] = {
        {"no signer has a policy", {Record(L"Nobody"), Record(L"Else")}, 0, 0, L"Nobody", 0},
        {"signer-only, also black", {Record(L"Only Co")}, 2, 0x200, L"Only Co", 0},
        {"second signer's black digest", {Record(L"Nobody"), Record(L"Digest Co")}, 2, 0x08,
         L"Digest Co", 1},
        {"policy without entries", {Record(L"Empty Co")}, 0, 0, L"Empty Co", 1},
        {"key without a date", {Record(L"Key Co", kKeyA, kDate + 5)}, 0, 0, L"Key Co", 1},
        {"key signed at its date", {Record(L"Key Co", kKeyB, kDate)}, 2, 0x04, L"Key Co", 1},
        {"key signed after its date", {Record(L"Key Co", kKeyB, kDate + 1)}, 2, 0x04, L"Key Co", 1},
        {"key signed before its date", {Record(L"Key Co", kKeyB, kDate - 1)}, 0, 0, L"Key Co", 1},
        {"another key", {Record(L"Key Co", {0x30, 0x01}, kDate)}, 0, 0, L"Key Co", 1},
        {"names are exact", {Record(L"key co", kKeyB, kDate)}, 0, 0, L"key co", 0},
        {"the first match ends the walk",
         {Record(L"Nobody"), Record(L"Only Co"), Record(L"Digest Co")}, 2, 0x200, L"Only Co", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the host's file state so that the queries are counted per case; the script goes
        // with it and has to be set again.
        host().FileState().Clear();
        Script(kPath, {});
        SignerInfoList list;
        list.signers = c.signers;
        // Preset to a value no case expects, so a flag word of 0 proves that Check wrote it.
        uint32_t flags = 0xFFFF;
        EXPECT_EQ(c.verdict, Check(list, flags));
        EXPECT_EQ(c.flags, flags);
        EXPECT_EQ(c.first, list.signers[0].subject);
        EXPECT_EQ(c.sha1Queries, host().FileState().FileStatQueries());
    }
}

TEST_F(Policies, TheMatchedSignerTakesTheFrontAndTheFormerFirstItsPlace) {
    CompanyPolicy black;
    black.blackSha1s.push_back(Black(kFileSha1));
    CompanyPolicyMap map;
    map[L"B"] = black;
    policies.Replace(map);
    Script(kPath, {});
    SignerInfoList list;
    list.signers = {Record(L"A"), Record(L"X"), Record(L"B"), Record(L"C")};
    uint32_t flags = 0;
    EXPECT_EQ(2u, Check(list, flags));
    // The two records trade places and X stays where it was; moving B to the front by shifting
    // would give B A X C.
    EXPECT_EQ((std::vector<std::wstring>{L"B", L"X", L"A", L"C"}), Subjects(list));
}

TEST_F(Policies, BuiltInPoliciesOfTheMakerAndTheOutsideSigner) {
    const std::vector<uint8_t> makerKey(kMakerBlackKey, kMakerBlackKey + kMakerKeyBytes);
    // The built-in key compares in its own way: a sign time of 0 matches, and otherwise the time
    // must be later than the threshold. The threshold itself does not match, whereas a company key
    // does match at its date.
    const uint64_t threshold = Value(kMakerKeySignTimeThreshold);
    struct Case {
        const char* what;
        std::wstring subject;
        std::vector<uint8_t> key;
        uint64_t signTime;
        const uint8_t* sha1;
        uint32_t verdict;
        uint32_t flags;
        uint32_t sha1Queries;
    };
    // Subject and entry have to belong together. The maker's digest or key under the outside
    // signer's name gives nothing, though the SHA-1 is asked for. Under a name without a policy
    // not even that happens, so the query count is 0.
    const Case cases[] = {
        {"maker, first black digest", kMakerSubject, {}, 0, kMakerBlackSha1[0], 2, 0x08, 1},
        {"maker, second black digest", kMakerSubject, {}, 0, kMakerBlackSha1[1], 2, 0x08, 1},
        {"maker, third black digest", kMakerSubject, {}, 0, kMakerBlackSha1[2], 2, 0x08, 1},
        {"maker, other digest", kMakerSubject, {}, 0, kFileSha1, 0, 0, 1},
        {"maker key without a sign time", kMakerSubject, makerKey, 0, kFileSha1, 2, 0x04, 1},
        {"maker key at the threshold", kMakerSubject, makerKey, threshold, kFileSha1, 0, 0, 1},
        {"maker key before the threshold", kMakerSubject, makerKey, threshold - 1, kFileSha1, 0,
         0, 1},
        {"maker key after the threshold", kMakerSubject, makerKey, threshold + 1, kFileSha1, 2,
         0x04, 1},
        {"maker's key under another name", L"Zentrova, Inc", makerKey, 0, kMakerBlackSha1[0], 0,
         0, 0},
        {"outside signer, its digest", kOutsideSubject, {}, 0, kOutsideBlackSha1, 2, 0x08, 1},
        {"outside signer, the maker's digest", kOutsideSubject, {}, 0, kMakerBlackSha1[0], 0, 0,
         1},
        {"outside signer, maker's key", kOutsideSubject, makerKey, 0, kFileSha1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().FileState().Clear();
        Script(kPath, {}, c.sha1);
        SignerInfoList list;
        // The signer under test comes second, so a match also has to bring it to the front, past a
        // record without a policy.
        list.signers = {Record(L"Someone"), Record(c.subject, c.key, c.signTime)};
        uint32_t flags = 0xFFFF;
        EXPECT_EQ(c.verdict, Check(list, flags));
        EXPECT_EQ(c.flags, flags);
        EXPECT_EQ(c.sha1Queries, host().FileState().FileStatQueries());
        if (c.verdict == 2) {
            EXPECT_EQ(c.subject, list.signers[0].subject);
        }
    }
}

TEST_F(Policies, BuiltInAndCompanyPoliciesShareOneSha1Query) {
    CompanyPolicy keyOnly;
    keyOnly.keys.push_back(Key(kKeyA, kDate));
    CompanyPolicyMap map;
    map[L"Key Co"] = keyOnly;
    policies.Replace(map);
    Script(kPath, {});
    SignerInfoList list;
    // Neither signer may match, or the walk would end before the second one asked. The maker has
    // no key and an ordinary digest, and the company key was signed one unit before its date. Both
    // policies need the SHA-1, yet one query is made.
    list.signers = {Record(kMakerSubject), Record(L"Key Co", kKeyA, kDate - 1)};
    uint32_t flags = 0;
    EXPECT_EQ(0u, Check(list, flags));
    EXPECT_EQ(1u, host().FileState().FileStatQueries());
}

TEST_F(Policies, AFileTooLargeForItsSha1CountsOnlyWhenAPolicyAskedForIt) {
    CompanyPolicy black;
    black.blackSha1s.push_back(Black(kFileSha1));
    CompanyPolicyMap map;
    map[L"Digest Co"] = black;
    policies.Replace(map);
    ScriptTooLarge(kPath, {});
    SignerInfoList withPolicy;
    withPolicy.signers = {Record(L"Digest Co")};
    uint32_t flags = 0;
    // Verdict 3 says that the digest could not be compared because of the file's size, which is
    // not the same as a digest that did not match (0).
    EXPECT_EQ(3u, Check(withPolicy, flags));
    EXPECT_EQ(1u, host().FileState().FileStatQueries());
    // The failure's code is kept only in an empty first subject.
    EXPECT_EQ(L"Digest Co", withPolicy.signers[0].subject);

    host().FileState().Clear();
    ScriptTooLarge(kPath, {});
    SignerInfoList withoutPolicy;
    withoutPolicy.signers = {Record(L"Nobody")};
    // The same file gives 0 here: no signer has a policy, so the SHA-1 is not asked for and its
    // size does not matter.
    EXPECT_EQ(0u, Check(withoutPolicy, flags));
    EXPECT_EQ(0u, host().FileState().FileStatQueries());
}

TEST_F(Policies, AnUnobtainableSha1IsNotedInAnEmptyFirstSubjectAndKeysStillCount) {
    CompanyPolicy both;
    both.blackSha1s.push_back(Black(kFileSha1));
    both.keys.push_back(Key(kKeyA, kDate));
    CompanyPolicyMap map;
    map[L"Key Co"] = both;
    policies.Replace(map);
    // No script: the host and the file itself fail (the file does not exist).
    SignerInfoList list;
    list.signers = {Record(L""), Record(L"Key Co", kKeyA, kDate)};
    uint32_t flags = 0;
    // The digest cannot be compared without the SHA-1, but the failure does not end the check: the
    // key is still tried and matches at its date, hence flag 0x04.
    EXPECT_EQ(2u, Check(list, flags));
    EXPECT_EQ(0x04u, flags);
    EXPECT_EQ(L"Key Co", list.signers[0].subject);
    // The text went into the empty first subject before the swap, so it is found in second place
    // once the matching signer has moved to the front.
    EXPECT_EQ(L"Fail: get Sign fail from File State Cache (2)", list.signers[1].subject);
}

namespace {

// A front whose SHA-1 query always gives one answer and never the digest.
class SHA1Unobtainable : public FileStatCache {
public:
    explicit SHA1Unobtainable(uint32_t answer) : m_answer(answer) {}
    uint32_t Get(const wchar_t*, FileStatInfo* info, uint32_t) override {
        ++queries;
        info->mask = 0;
        info->sha1Valid = 0;
        return m_answer;
    }
    uint32_t QuerySignInfoByPath(const wchar_t*, uint32_t, SignerInfoList*) override {
        return 1;
    }
    uint32_t queries = 0;

private:
    uint32_t m_answer;
};

}  // namespace

TEST_F(Policies, WithoutTheSha1KeysAndSignTimesStillDecideAndOnlyMemoryRunningOutFails) {
    const std::vector<uint8_t> makerKey(kMakerBlackKey, kMakerBlackKey + kMakerKeyBytes);
    const uint64_t afterThreshold = Value(kMakerKeySignTimeThreshold) + 1;
    CompanyPolicy keyed;
    keyed.keys.push_back(Key(kKeyB, kDate));
    CompanyPolicy digestOnly;
    digestOnly.blackSha1s.push_back(Black(kFileSha1));
    CompanyPolicy signerOnly;
    signerOnly.signerOnly = 1;
    CompanyPolicyMap map;
    map[L"Key Co"] = keyed;
    map[L"Digest Co"] = digestOnly;
    map[L"Only Co"] = signerOnly;
    policies.Replace(map);

    struct Case {
        const char* what;
        std::vector<SignerInfo> signers;
        uint32_t verdictNoInformation;   // the front answers 1 for the SHA-1
        uint32_t verdictOutOfMemory;     // the front answers 0xE000000D
        uint32_t flags;                  // of a match (the same for both answers)
        uint32_t sha1Queries;
    };
    const Case cases[] = {
        {"maker's black key signed after the threshold",
         {Record(kMakerSubject, makerKey, afterThreshold)}, 2, 2, 0x04, 1},
        {"maker's black key without a sign time", {Record(kMakerSubject, makerKey, 0)}, 2, 2,
         0x04, 1},
        {"maker without its black key", {Record(kMakerSubject, kKeyA, afterThreshold)}, 0, 4, 0,
         1},
        {"a company's key signed at its date", {Record(L"Key Co", kKeyB, kDate)}, 2, 2, 0x04, 1},
        // The match blocks; the maker's digests went uncompared when memory ran out (5).
        {"a company's key after the maker's clean signature",
         {Record(kMakerSubject), Record(L"Key Co", kKeyB, kDate + 1)}, 2,
         dsvverdict::kMatchedBuiltInDigestsUnseen, 0x04, 1},
        {"a company's key signed before its date", {Record(L"Key Co", kKeyB, kDate - 1)}, 0, 4,
         0, 1},
        {"a black digest that cannot be compared", {Record(L"Digest Co")}, 0, 4, 0, 1},
        {"signer-only", {Record(L"Only Co")}, 2, 2, 0x200, 0},
        {"no signer with a policy", {Record(L"Nobody")}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        for (uint32_t answer : {filestat::kNoInformation, filestat::kOutOfMemory}) {
            SCOPED_TRACE(std::string(c.what) + ", front answering " + std::to_string(answer));
            const uint32_t verdict =
                answer == filestat::kOutOfMemory ? c.verdictOutOfMemory : c.verdictNoInformation;
            SHA1Unobtainable front(answer);
            SignerInfoList list;
            list.signers = c.signers;
            uint32_t flags = 0xFFFF;
            EXPECT_EQ(verdict, policies.Check(kPath.c_str(), &front, 0, list, &flags));
            const bool matched =
                verdict == 2 || verdict == dsvverdict::kMatchedBuiltInDigestsUnseen;
            EXPECT_EQ(matched ? c.flags : 0u, flags);
            EXPECT_EQ(c.sha1Queries, front.queries);
        }
    }
}

TEST_F(Policies, AnEmptySignerListIsTheNoSignerFlag) {
    SignerInfoList list;
    uint32_t flags = 0;
    // The list has no front record to read or swap, so it is answered before the policies are
    // looked at; no script is needed.
    EXPECT_EQ(0u, Check(list, flags));
    EXPECT_EQ(0x02u, flags);
}

TEST_F(Policies, AReplacementDoesNotWaitForACheckHeldInItsSha1Query) {
    CompanyPolicy black;
    black.blackSha1s.push_back(Black(kFileSha1));
    CompanyPolicyMap map;
    map[L"Digest Co"] = black;
    policies.Replace(map);
    Script(kPath, {});
    host().HoldNextCall(fsc::kQueryFileStat);
    LockTestThread checker;
    LockTestThread replacer;
    uint32_t verdict = 0;
    checker.Post([&] {
        SignerInfoList list;
        list.signers = {Record(L"Digest Co")};
        uint32_t flags = 0;
        verdict = Check(list, flags);
    });
    ASSERT_TRUE(host().WaitForHeldCall(LockTestThread::kBoundMs));
    CompanyPolicyMap none;
    replacer.Post([&] { policies.Replace(none); });
    EXPECT_TRUE(replacer.WaitIdle(3000)) << "the replacement waited for the held check";
    const bool replacedWhileHeld = replacer.IsIdle();
    host().ReleaseHeldCall();
    ASSERT_TRUE(checker.WaitIdle());
    ASSERT_TRUE(replacer.WaitIdle());
    EXPECT_TRUE(replacedWhileHeld);
    EXPECT_TRUE(policies.Snapshot().empty());
    EXPECT_EQ(2u, verdict);  // the check saw the map it started with
}

// A thread's checks read its copy of the snapshot while the store holds it, and every
// replacement is seen by the thread's next check, also in a store made where a deleted one was
// (its snapshots are numbered anew). The former snapshot goes when its last holder drops it:
// the thread's copy, at the thread's next check or at its end.
TEST_F(Policies, AThreadsCopyFollowsEveryReplacementAndGoesWithItsLastHolder) {
    Script(kPath, {});
    CompanyPolicy signerOnly;
    signerOnly.signerOnly = 1;
    auto only = [&](const wchar_t* company) {
        CompanyPolicyMap map;
        map[company] = signerOnly;
        return map;
    };
    auto decides = [&](RealDSVPolicies& store, const wchar_t* company) {
        SignerInfoList list;
        list.signers = {Record(company)};
        uint32_t flags = 0;
        return store.Check(kPath.c_str(), &owner->m_fileStatCache, 0, list, &flags) == 2;
    };
    std::optional<RealDSVPolicies> store;
    store.emplace();
    EXPECT_FALSE(decides(*store, L"A Co"));
    store->Replace(only(L"A Co"));
    EXPECT_TRUE(decides(*store, L"A Co"));
    store->Replace(only(L"B Co"));
    EXPECT_FALSE(decides(*store, L"A Co"));
    EXPECT_TRUE(decides(*store, L"B Co"));

    const RealDSVPolicies* address = &*store;
    store.reset();
    store.emplace();
    ASSERT_EQ(address, &*store);
    store->Replace(only(L"Z Co"));
    store->Replace(only(L"C Co"));   // as many replacements as the deleted store had
    EXPECT_TRUE(decides(*store, L"C Co"));
    EXPECT_FALSE(decides(*store, L"B Co")) << "the deleted store's snapshot was read";

    // Held by this thread's copy until its next check after the replacement.
    std::weak_ptr<const CompanyPolicyMap> former = store->Current();
    store->Replace(only(L"D Co"));
    EXPECT_FALSE(former.expired());
    EXPECT_TRUE(decides(*store, L"D Co"));
    EXPECT_TRUE(former.expired());

    // Held by another thread's copy until that thread ends.
    former = store->Current();
    std::thread([&] { EXPECT_TRUE(decides(*store, L"D Co")); }).join();
    store->Replace(only(L"E Co"));
    EXPECT_FALSE(decides(*store, L"D Co"));   // this thread's copy moves on
    EXPECT_TRUE(former.expired());
}

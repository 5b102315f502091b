// The GCL step of the ordered check: its cache, its verdicts and texts, the retry with a larger
// name buffer, and verdicts of a list that changed while the signers were asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FailingAllocation.h"
#include "LockTestThread.h"
#include "ProcessLogCapture.h"
#include "ResultInfoText.h"
#include "FileDigest.h"
#include "SignatureFixture.h"
#include "UnwatchedHost.h"
#include "common/FileStatRecords.h"
#include "engine/check/ModuleCheckSteps.h"
#include "engine/modules/dsv/HardcodedPolicyValues.h"
#include "engine/results/WLResultStructEx.h"

namespace {

// Poison() fills the record with 0xA5 bytes, so a field that still holds this value was left alone
// by the step.
constexpr uint32_t kPoison = 0xA5A5A5A5;
// 0x54 is 0x04 for GCL, 0x40 for DSV and 0x10 for the remaining RCL. With kPerformed taken out,
// 0x10 is what a decision reports as not performed.
constexpr uint32_t kCheckCode = 0x54;       // RCL, GCL, DSV
constexpr uint32_t kPerformed = 0x44;       // DSV and GCL have had their turn

// Drives the GCL step for one path. The digest is a member that tests may overwrite: Check()
// passes it to the step and Cached() looks up the same bytes, so both speak of one cache entry.
class GCLStep : public SignatureTest {
protected:
    void SetUp() override {
        SignatureTest::SetUp();
        Poison();
        std::memcpy(sha1, kFileSha1, sizeof(sha1));
    }
    void Poison() {
        std::memset(&result, 0xA5, sizeof(result));
    }
    // A null record is replaced by the fixture's own, so a test of the step without a record has
    // to call KXWLIST_CheckGCL itself.
    WLStatus Check(uint32_t checkCode = kCheckCode, WLResultStructEx* into = nullptr) {
        return KXWLIST_CheckGCL(kPath.c_str(), sha1, checkCode, 0, into ? into : &result,
                                kPerformed);
    }
    std::wstring Info() const { return InfoText(result); }
    bool Cached() { return owner->m_GCL.ResultCache().Contains(sha1); }

    WLResultStructEx result;
    uint8_t sha1[20];
};

}  // namespace

TEST_F(GCLStep, NotRunningOrSwitchedOff) {
    ProcessLogCapture log(40);
    EXPECT_EQ(0xE02100C0u, Check());
    EXPECT_EQ(L"Fail: GCL init fail", Info());
    EXPECT_EQ(kPoison, result.resultCode);
    EXPECT_TRUE(log.HasMessage(L"GCL init fail"));

    ASSERT_EQ(0x20000000u, StartGCL());
    owner->m_GCL.enabled = 0;
    Poison();
    // Unlike a module that is not running, a switched-off one answers success. Only the info text
    // and the untouched verdict show that nothing was decided.
    EXPECT_EQ(0x20000000u, Check());
    EXPECT_EQ(L"Fail: GCL is disable", Info());
    EXPECT_EQ(kPoison, result.resultCode);
    EXPECT_EQ(kPoison, result.matchedCheckCode);
    // Neither call got as far as asking the host for signers.
    EXPECT_EQ(0u, host().FileState().SignerQueries());
}

TEST_F(GCLStep, VerdictsByTheStatusWordAreDecidedOnceThenAnsweredFromTheCache) {
    ASSERT_EQ(0x20000000u, StartGCL());
    CompanyPolicyMap policies;
    policies[L"Only Co"].signerOnly = 1;
    owner->m_GCL.ReplacePolicies(policies, owner->m_dsvPolicies);
    struct Case {
        const char* what;
        std::wstring signer;
        bool verified;
        const uint8_t* digest;
        uint32_t resultCode;     // kPoison: no decision
        const wchar_t* line;
        const wchar_t* cachedInfo;
    };
    // The second row has the same good signer as the first and differs only in its digest: a black
    // digest outweighs a listed company.
    const Case cases[] = {
        {"a good company", L"Zentrova, Inc.", true, kFileSha1, 1,
         L"file(C:\\kxsigned\\app.exe) in GCL (not cached)", L"Info: GCL Matched, in cache"},
        {"a maker's black digest", L"Zentrova, Inc.", true, hardcodedpolicy::kMakerBlackSha1[0],
         0, L"file(C:\\kxsigned\\app.exe) in blacklist (not cached)",
         L"Info: BCL Matched, in cache"},
        {"signer-only company", L"Only Co", true, kFileSha1, 0,
         L"file(C:\\kxsigned\\app.exe) in blacklist (not cached)",
         L"Info: BCL Matched, in cache"},
        {"a company that is not listed", L"Other Co", true, kFileSha1, kPoison, nullptr, nullptr},
        {"no verified signature", L"Zentrova, Inc.", false, kFileSha1, kPoison, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Several rows use the same digest. Without clearing, the allowed verdict kept for the
        // first row would answer the signer-only row from the cache.
        owner->m_GCL.ResultCache().Clear();
        std::memcpy(sha1, c.digest, sizeof(sha1));
        // The count of signer queries has to start again for each row, as the expectation of
        // exactly one query below relies on it.
        host().FileState().Clear();
        Script(kPath, {Signer(c.signer, c.verified)}, c.digest);
        ProcessLogCapture log(40);
        Poison();
        EXPECT_EQ(0x20000000u, Check(0xFFFFFFFE));
        EXPECT_EQ(c.resultCode, result.resultCode);
        // Only a decision is kept, allowed or blocked alike. A row without one leaves the cache
        // empty, so the file would be examined again next time.
        EXPECT_EQ(c.line != nullptr, Cached());
        if (c.line == nullptr) {
            EXPECT_EQ(kPoison, result.matchedCheckCode);
            continue;
        }
        EXPECT_TRUE(log.HasMessage(c.line));
        EXPECT_EQ(4u, result.matchedCheckCode);
        EXPECT_EQ(0xFFFFFF00u, result.unsupportedCheckCode);
        // 0xFE without 0x44 is 0xBA: the low-byte checks that were asked for and have not had
        // their turn.
        EXPECT_EQ(0xFEu & ~kPerformed, result.notPerformedCheckCode);
        EXPECT_EQ(c.signer, Info());  // the signer names went into the info text

        Poison();
        // The second check uses the default code 0x54, so its masks differ from the first: nothing
        // lies above the low byte, and 0x54 without 0x44 leaves 0x10. The cached answer thus
        // builds its masks from the present request and does not replay the stored ones.
        EXPECT_EQ(0x20000000u, Check());
        EXPECT_EQ(1u, host().FileState().SignerQueries());  // the second came from the cache
        EXPECT_EQ(c.resultCode, result.resultCode);
        EXPECT_EQ(4u, result.matchedCheckCode);
        EXPECT_EQ(0x0u, result.unsupportedCheckCode);
        EXPECT_EQ(0x10u, result.notPerformedCheckCode);
        // An answer from the cache has no signer names to give, so the info text tells where the
        // verdict came from instead.
        EXPECT_EQ(c.cachedInfo, Info());
        EXPECT_TRUE(log.HasMessage(c.resultCode == 1 ? L"GCL Matched, in cache"
                                                     : L"GCL Unmatched, in cache"));
    }
}

TEST_F(GCLStep, AnAllZeroDigestIsDecidedButNeverCachedAndNoResultRecordIsNeeded) {
    ASSERT_EQ(0x20000000u, StartGCL());
    Script(kPath, {Signer(L"Zentrova, Inc.")});
    std::memset(sha1, 0, sizeof(sha1));
    EXPECT_EQ(0x20000000u, Check());
    EXPECT_EQ(1u, result.resultCode);
    EXPECT_EQ(0u, owner->m_GCL.ResultCache().IndexedCount());
    // Called directly, because Check() would put the fixture's record in place of the null. The
    // step still succeeds.
    EXPECT_EQ(0x20000000u,
              KXWLIST_CheckGCL(kPath.c_str(), sha1, kCheckCode, 0, nullptr, kPerformed));
    // One query for each of the two calls: the first decision was not there for the second to use.
    EXPECT_EQ(2u, host().FileState().SignerQueries());
}

TEST_F(GCLStep, LongSignerNamesAreAskedForAgainAnd256CharactersKept) {
    ASSERT_EQ(0x20000000u, StartGCL());
    const std::wstring first(200, L'x');
    const std::wstring second(200, L'y');
    Script(kPath, {Signer(first), Signer(second), Signer(L"Zentrova, Inc.")});
    ProcessLogCapture log(40);
    EXPECT_EQ(0x20000000u, Check());
    EXPECT_EQ(1u, result.resultCode);
    EXPECT_EQ(2u, host().FileState().SignerQueries());
    // The first try reports a name buffer that is too small and no status bits; the second, with a
    // larger buffer, succeeds and brings the status word the verdict is made from.
    EXPECT_TRUE(log.HasMessage(L"return=e0210009 status=00000000"));
    EXPECT_TRUE(log.HasMessage(L"return=20000000 status=000000a0"));
    // The found name first, then the names before it: 256 characters kept, the 257th NUL.
    const std::wstring expected = std::wstring(L"Zentrova, Inc.") + L'\0' + first + L'\0' +
                                  second.substr(0, 256 - 14 - 1 - 200 - 1);
    EXPECT_EQ(expected, InfoChars(result, 256));
    EXPECT_EQ(L'\0', InfoChars(result)[256]);
}

TEST_F(GCLStep, FailuresOfTheVerificationAreReturned) {
    ASSERT_EQ(0x20000000u, StartGCL());
    ProcessLogCapture log(40);
    EXPECT_EQ(0xE0210006u, Check());   // no such file
    EXPECT_EQ(kPoison, result.resultCode);
    EXPECT_TRUE(log.HasMessage(L"failed, err=0xe0210006"));
    // A failure must not be kept, or the file would go on being answered from it after it can be
    // read.
    EXPECT_FALSE(Cached());
}

TEST_F(GCLStep, AVerdictOfAListThatChangedMeanwhileIsNotCached) {
    ASSERT_EQ(0x20000000u, StartGCL());
    Script(kPath, {Signer(L"Zentrova, Inc.")});
    // Set before the check is posted, so that its query for the signers is the call that stops
    // inside the host.
    host().HoldNextCall(fsc::kQuerySignInfo);
    LockTestThread checker;
    WLStatus status = 0;
    checker.Post([&] { status = Check(); });
    // The list may change only after the check has reached the host. Changed earlier, the check
    // would start with the new list and its verdict would rightly be cached.
    ASSERT_TRUE(host().WaitForHeldCall(LockTestThread::kBoundMs));
    // The list changes while the check asks for the signers (here the company stays listed).
    owner->m_GCL.ReplaceCompanies({{L"Zentrova, Inc.", 0}, {L"Other Co", 12}});
    host().ReleaseHeldCall();
    // The status and the record are written on the other thread, so they are read only once it is
    // idle.
    ASSERT_TRUE(checker.WaitIdle());
    EXPECT_EQ(0x20000000u, status);
    EXPECT_EQ(1u, result.resultCode);  // decided
    EXPECT_FALSE(Cached());            // but not kept
    // With no change during this second check, the same verdict is now kept: it was the change
    // that kept the first one out, not the file or its signer.
    EXPECT_EQ(0x20000000u, Check());
    EXPECT_TRUE(Cached());
}

TEST_F(GCLStep, ARemovedCompanyLeavesNoCachedAllowedBehind) {
    // Checks of one file race with the company being removed and added again; the last change
    // removes it. Bounded and without randomness: 150 changes.
    ASSERT_EQ(0x20000000u, StartGCL());
    Script(kPath, {Signer(L"Zentrova, Inc.")});
    host().SetRecording(false);
    std::atomic<bool> stop{false};
    std::vector<std::thread> checkers;
    for (int t = 0; t < 4; ++t) {
        checkers.emplace_back([&] {
            // Each thread has a record of its own. The fixture's record keeps the fill from
            // SetUp(), which the last expectation needs.
            WLResultStructEx mine;
            while (!stop) {
                KXWLIST_CheckGCL(kPath.c_str(), sha1, kCheckCode, 0, &mine, kPerformed);
            }
        });
    }
    for (int i = 0; i < 150; ++i) {
        // Loading the defaults lists the company again, so checks in this window may decide
        // "allowed" and cache it. The removal that follows has to drop such an entry and also stop
        // a check still under way from storing one late.
        owner->m_GCL.LoadDefaultCompanies();
        // Gives up the rest of the time slice, so that the checkers get a chance to run while the
        // company is listed.
        Sleep(0);
        owner->m_GCL.removeGoodCompany(L"Zentrova, Inc.");
    }
    stop = true;
    // All checks must have ended before the cache is looked at, as one still running could store
    // its verdict after the look.
    for (std::thread& checker : checkers) {
        checker.join();
    }
    EXPECT_FALSE(Cached());
    EXPECT_EQ(0x20000000u, Check());
    EXPECT_EQ(kPoison, result.resultCode);
}

// Run with the test root in the prefix's Root store (ctest fixture `signing_root`): the host
// answers the fixtures' real signers.
TEST_F(GCLStep, DISABLED_SignedFixturesEndToEnd) {
    // gtest skips a test with the DISABLED_ prefix unless disabled tests are asked for.
    ASSERT_EQ(0x20000000u, StartGCL());
    struct Case {
        const wchar_t* file;
        uint32_t gcl;   // kPoison: no decision
        uint32_t dsv;
        const wchar_t* names;
    };
    // The two verdict columns part where a signature is verified but its name is not listed: GCL
    // leaves the file undecided while DSV allows it. An unverified or absent signature decides
    // nothing in either step.
    const Case cases[] = {
        {L"signed-zentrova.exe", 1, 1, L"Zentrova, Inc."},
        {L"signed-other.exe", kPoison, 1, L"Other Co"},
        {L"signed-zentrova-lower.exe", kPoison, 1, L"zentrova, inc."},   // names are exact
        {L"signed-untrusted.exe", kPoison, kPoison, L"Success: invalid sign"},  // not verified
        {L"unsigned.exe", kPoison, kPoison, L"Success: no digital sign found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.file)));
        const std::wstring path = std::wstring(KX_SIGNING_FIXTURE_DIR) + L"/" + c.file;
        // Overwrites the fixture's digest with that of the real file, so that Cached() below asks
        // about this file.
        ASSERT_TRUE(refhost::DigestFile(path, CALG_SHA1, sha1, sizeof(sha1)));
        Poison();
        EXPECT_EQ(0x20000000u,
                  KXWLIST_CheckGCL(path.c_str(), sha1, kCheckCode, 0, &result, kPerformed));
        EXPECT_EQ(c.gcl, result.resultCode);
        EXPECT_EQ(c.names, Info());
        EXPECT_EQ(c.gcl == 1, Cached());
        // Without this, the GCL verdict would still stand in the record and could pass for one by
        // DSV.
        Poison();
        EXPECT_EQ(0x20000000u,
                  KXWLIST_CheckDSV(path.c_str(), sha1, kCheckCode, 0, &result, kPerformed));
        EXPECT_EQ(c.dsv, result.resultCode);
    }
}

TEST_F(GCLStep, DecisionsOnAThreadThatDecidedBeforeAllocateNothing) {
    // Three signers, the good company last; a digest of zeros, never cached: every decision
    // asks the host. The host's own allocations are left out, as a real host's heap is its own.
    // The second signer has a company policy: the policy check asks for the file's SHA-1 too.
    ASSERT_EQ(0x20000000u, StartGCL());
    CompanyPolicyMap policies;
    policies[L"Second Signer GmbH"].blackSha1s.push_back(BlackSha1Entry{});   // no match
    owner->m_GCL.ReplacePolicies(policies, owner->m_dsvPolicies);
    Script(kPath, {Signer(L"First Signer Ltd", false, std::vector<uint8_t>(270, 1)),
                   Signer(L"Second Signer GmbH", true, std::vector<uint8_t>(270, 2)),
                   Signer(L"Microsoft Corporation", true, std::vector<uint8_t>(270, 3))});
    unwatchedhost::Register();
    const uint8_t zero[20] = {};
    LockTestThread checker;
    struct Step {
        const char* what;
        uint32_t bit;
    };
    // Both steps run on the same thread, but each makes its own first decision before it is
    // measured, so neither depends on what the other has set up.
    for (const Step& step : {Step{"GCL", 0x04}, Step{"DSV", 0x40}}) {
        auto decide = [&](WLResultStructEx& into) {
            return step.bit == 0x04
                       ? KXWLIST_CheckGCL(kPath.c_str(), zero, kCheckCode, 0, &into, kPerformed)
                       : KXWLIST_CheckDSV(kPath.c_str(), zero, kCheckCode, 0, &into, kPerformed);
        };
        WLResultStructEx first{};
        WLResultStructEx again{};
        WLStatus status = 0;
        // Starts at -1, so that a lambda that did not get to the count cannot pass for one that
        // allocated nothing.
        int allocations = -1;
        ASSERT_TRUE(checker.Run([&] {
            // This first decision may allocate whatever the thread keeps for later ones. Only the
            // second runs with allocations failing.
            decide(first);
            ScopedFailingAllocations outOfMemory(1000);
            status = decide(again);
            // The count is read while the scope is still open and compared outside it, where gtest
            // may allocate freely.
            allocations = outOfMemory.Failed();
        }));
        EXPECT_EQ(0x20000000u, status) << step.what;
        EXPECT_EQ(0, allocations) << step.what << " allocated on a warm thread";
        EXPECT_EQ(1u, again.resultCode) << step.what;
        // Shows that the measured call reached a verdict by the step in question, 0x04 for GCL or
        // 0x40 for DSV, and did not merely return early without allocating.
        EXPECT_EQ(step.bit, again.matchedCheckCode) << step.what;
    }
}

// The DSV step of the ordered check: its switch, the verdicts by the status word, the retry with
// a larger name buffer, and the failures it hands to the walk.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "FailingAllocation.h"
#include "LockTestThread.h"
#include "ProcessLogCapture.h"
#include "ResultInfoText.h"
#include "SignatureFixture.h"
#include "UnwatchedHost.h"
#include "engine/check/ModuleCheckSteps.h"
#include "engine/results/WLResultStructEx.h"

namespace {

// Every byte of the result record is set to 0xA5 before a check, so a 32-bit field that still
// reads 0xA5A5A5A5 was not written. That tells "no decision" apart from a written 0, which means
// blocked.
constexpr uint32_t kPoison = 0xA5A5A5A5;

class DSVStep : public SignatureTest {
protected:
    void SetUp() override {
        SignatureTest::SetUp();
        std::memset(&result, 0xA5, sizeof(result));
    }
    WLStatus Check(uint32_t flags = 0) {
        // The check code asks for all bits but the lowest, and 0x48 is the set of steps that have
        // had their turn. The masks expected below are derived from these two values.
        return KXWLIST_CheckDSV(kPath.c_str(), kFileSha1, 0xFFFFFFFE, flags, &result, 0x48);
    }
    std::wstring Info() const { return InfoText(result); }

    WLResultStructEx result;
};

}  // namespace

TEST_F(DSVStep, TheModuleMustRunAndItsSwitchHoldExactlyOne) {
    EXPECT_EQ(0xE02100C0u, Check());
    EXPECT_EQ(L"Fail: GCL init fail", Info());
    ASSERT_EQ(0x20000000u, StartGCL());
    // 5 is tried beside 0 because a plain "not zero" test of the switch would let it through.
    for (uint32_t value : {0u, 5u}) {
        owner->m_GCL.dsvEnabled = value;
        ProcessLogCapture log(40);
        EXPECT_EQ(0xE02100C0u, Check());
        EXPECT_EQ(L"Fail: DSV not enabled", Info());
        EXPECT_TRUE(log.HasMessage(L"DSV not enabled"));
    }
    // No signer query in any of the three calls: the step gives up before it reaches the host.
    EXPECT_EQ(0u, host().FileState().SignerQueries());
    EXPECT_EQ(kPoison, result.resultCode);
    // The switch still holds 5 here, so this status shows that a missing result record is reported
    // ahead of the switch.
    EXPECT_EQ(0xE0210007u,
              KXWLIST_CheckDSV(kPath.c_str(), kFileSha1, 0xFE, 0, nullptr, 0x40));
}

TEST_F(DSVStep, VerdictsByTheStatusWord) {
    ASSERT_EQ(0x20000000u, StartGCL());
    CompanyPolicyMap policies;
    policies[L"Only Co"].signerOnly = 1;
    BlackSha1Entry black;
    // The black digest is the same one that Check() passes, so a verified signature by this
    // company is blocked by digest and not by name.
    std::memcpy(black.sha1, kFileSha1, sizeof(black.sha1));
    policies[L"Digest Co"].blackSha1s.push_back(black);
    owner->m_GCL.ReplacePolicies(policies, owner->m_dsvPolicies);
    struct Case {
        const char* what;
        std::wstring signer;
        bool verified;
        uint32_t resultCode;  // kPoison: no decision
    };
    const Case cases[] = {
        {"any verified signature", L"Other Co", true, 1},
        {"a good company is no matter here", L"Zentrova, Inc.", true, 1},
        {"signer-only", L"Only Co", true, 0},
        {"black digest", L"Digest Co", true, 0},
        {"unverified", L"Other Co", false, kPoison},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The record is shared by all rows. Without a fresh fill, the verdict of one row would
        // pass for that of the undecided row.
        std::memset(&result, 0xA5, sizeof(result));
        Script(kPath, {Signer(c.signer, c.verified)});
        // One capture for each row, as the test for "DSV valid " below must not find the line an
        // earlier allowed row logged.
        ProcessLogCapture log(40);
        EXPECT_EQ(0x20000000u, Check(3));
        EXPECT_TRUE(log.HasMessage(
            L"Option Flags : bNoSizeLimitWhenQueryFileStatCache(1), bCreateFileWOplock(1)"));
        EXPECT_EQ(c.resultCode, result.resultCode);
        EXPECT_EQ(c.resultCode == 1, log.HasMessage(L"DSV valid "));
        if (c.resultCode == kPoison) {
            EXPECT_EQ(kPoison, result.matchedCheckCode);
        } else {
            EXPECT_EQ(0x40u, result.matchedCheckCode);
            // From the check code 0xFFFFFFFE, the bits above the low byte come back as
            // unsupported: 0xFFFFFF00. Of the low byte, 0xFE without the performed 0x48 leaves
            // 0xB6.
            EXPECT_EQ(0xFFFFFF00u, result.unsupportedCheckCode);
            EXPECT_EQ(0xB6u, result.notPerformedCheckCode);
        }
    }
}

TEST_F(DSVStep, LongSignerNamesKeep255Characters) {
    ASSERT_EQ(0x20000000u, StartGCL());
    const std::wstring first(300, L'x');
    Script(kPath, {Signer(first), Signer(L"Other Co")});
    EXPECT_EQ(0x20000000u, Check());
    EXPECT_EQ(1u, result.resultCode);
    // Two queries for one check: the 300-character name does not fit the first buffer, so the step
    // asks again with a larger one.
    EXPECT_EQ(2u, host().FileState().SignerQueries());
    // The text is cut at 255 characters and the rest stays NUL, so the second signer's name does
    // not show at all.
    EXPECT_EQ(std::wstring(255, L'x') + std::wstring(2, L'\0'), InfoChars(result));
}

TEST_F(DSVStep, FilesThatCannotBeOpenedOrAreTooLargeAreHandedBack) {
    ASSERT_EQ(0x20000000u, StartGCL());
    ProcessLogCapture log(40);
    EXPECT_EQ(0xE0210006u, Check());
    EXPECT_TRUE(log.HasMessage(L"file not found, DSV"));

    CompanyPolicyMap policies;
    // The entry's content plays no part. A policy for the signer is enough to make the step ask
    // for the file's SHA-1, and that request is what fails on the size.
    policies[L"Digest Co"].blackSha1s.push_back(BlackSha1Entry());
    owner->m_GCL.ReplacePolicies(policies, owner->m_dsvPolicies);
    ScriptTooLarge(kPath, {Signer(L"Digest Co")});
    EXPECT_EQ(0xE0210008u, Check());
    EXPECT_TRUE(log.HasMessage(L"file size too big, DSV"));
    // Without a policy no SHA-1 is asked for: the size plays no part.
    ScriptTooLarge(kPath, {Signer(L"Other Co")});
    EXPECT_EQ(0x20000000u, Check());
    EXPECT_EQ(1u, result.resultCode);
}

TEST_F(DSVStep, MemoryRunningOutIsAFailureOfTheModuleAndWritesNoAnswer) {
    // A thread's first check, with every allocation of the module failing: the step answers
    // 0xE000000D (the walk records it and goes on), decides nothing and throws nothing.
    ASSERT_EQ(0x20000000u, StartGCL());
    Script(kPath, {Signer(L"Signer Co")});
    unwatchedhost::Register();
    LockTestThread fresh;
    WLStatus status = 0;
    bool threw = false;
    ASSERT_TRUE(fresh.Run([&] {
        try {
            // The scope closes before the expectations run, so gtest's own allocations are not
            // made to fail.
            ScopedFailingAllocations outOfMemory(1000);
            status = Check();
        } catch (...) {
            threw = true;
        }
    }));
    EXPECT_FALSE(threw);
    // The status started as 0, so this value can only come from a check that returned.
    EXPECT_EQ(0xE000000Du, status);
    EXPECT_EQ(kPoison, result.resultCode);
    EXPECT_EQ(kPoison, result.matchedCheckCode);
    // Without the failure the same check decides.
    ASSERT_TRUE(fresh.Run([&] { status = Check(); }));
    EXPECT_EQ(0x20000000u, status);
    EXPECT_EQ(1u, result.resultCode);
}

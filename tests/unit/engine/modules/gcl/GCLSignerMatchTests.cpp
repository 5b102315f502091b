// KXDSV_CheckGCLByFile's work: the signers of a verified, unblocked file against the
// good-company list, the found name moved first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ProcessLogCapture.h"
#include "SignatureFixture.h"
#include "engine/modules/gcl/GCLSignerMatch.h"

namespace {

// Checks a file with scripted signers against the good-company list and reads back the status bits
// and the list of signer names. The fixture hands in a 64-character buffer whose size field works
// both ways: capacity in bytes going in, bytes used or needed coming out. Tests that check more
// than once therefore restore it between calls. GCL has to be started first, or the check ends
// with an error before any signer is asked for.
class SignerMatch : public SignatureTest {
protected:
    void SetUp() override {
        SignatureTest::SetUp();
        request.path = kPath.c_str();
        request.noSerial = 1;
        result.companyBuf = names;
        result.companyBufSize = sizeof(names);
    }
    WLStatus Check() {
        return CheckSignersAgainstGoodCompanies(*owner->m_dsv, owner->m_dsvPolicies,
                                                owner->m_GCL, &request, &result);
    }
    // The size is in bytes and a wide character takes two. Passing the length keeps the
    // terminators between the names.
    std::wstring List() const { return std::wstring(names, result.companyBufSize / 2); }

    DSVVerifyFileRequest request{};
    DSVVerifyFileResult result{};
    wchar_t names[64] = {};
};

}  // namespace

TEST_F(SignerMatch, TheFirstGoodCompanyGoesFirstAndTheRestKeepTheirOrder) {
    ASSERT_EQ(0x20000000u, StartGCL());
    owner->m_GCL.ReplaceCompanies({{L"B", 12}, {L"C", 1}});
    struct Case {
        const char* what;
        GoodCompanyMap companies;
        std::wstring list;
        uint32_t status;
    };
    // Each list is three names with a terminator each and one closing terminator, 7 characters.
    // Status 0x20 is a verified file, and a match adds 0x80, giving 0xA0. In the last row "a" does
    // not match signer "A", so the order stays as signed.
    const Case cases[] = {
        {"only C listed", {{L"C", 1}}, std::wstring(L"C\0A\0B\0\0", 7), 0xA0},
        {"only B listed", {{L"B", 12}}, std::wstring(L"B\0A\0C\0\0", 7), 0xA0},
        {"B and C listed", {{L"B", 12}, {L"C", 1}}, std::wstring(L"B\0A\0C\0\0", 7), 0xA0},
        {"only A listed", {{L"A", 0}}, std::wstring(L"A\0B\0C\0\0", 7), 0xA0},
        {"none listed", {{L"a", 0}}, std::wstring(L"A\0B\0C\0\0", 7), 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        owner->m_GCL.ReplaceCompanies(c.companies);
        Script(kPath, {Signer(L"A"), Signer(L"B"), Signer(L"C")});
        ProcessLogCapture log(40);
        EXPECT_EQ(0x20000000u, Check());
        EXPECT_EQ(c.status, result.status);
        EXPECT_EQ(c.list, List());
        EXPECT_EQ(c.status == 0xA0, log.HasMessage(L"GCL Matched, not in cache"));
        // The check has set this to 14, the bytes it used, which would be too small a capacity on
        // a later call with longer names.
        result.companyBufSize = sizeof(names);
    }
}

TEST_F(SignerMatch, ABlockedOrUnverifiedFileIsNeverLookedUp) {
    ASSERT_EQ(0x20000000u, StartGCL());
    CompanyPolicyMap policies;
    policies[L"Zentrova, Inc."].signerOnly = 1;
    owner->m_GCL.ReplacePolicies(policies, owner->m_dsvPolicies);
    Script(kPath, {Signer(L"Zentrova, Inc.")});
    EXPECT_EQ(0x20000000u, Check());
    // The name is on the built-in list, yet the 0x80 of a match is missing: the policy's block,
    // 0x200, ends the check before the lookup.
    EXPECT_EQ(0x220u, result.status);

    Script(kPath, {Signer(L"Zentrova, Inc.", false)});
    result.companyBufSize = sizeof(names);
    EXPECT_EQ(0x20000000u, Check());
    EXPECT_EQ(0u, result.status);
}

TEST_F(SignerMatch, VerificationFailuresComeBackUnchanged) {
    ASSERT_EQ(0x20000000u, StartGCL());
    Script(kPath, {Signer(L"Zentrova, Inc."), Signer(L"Microsoft Corporation")});
    result.companyBufSize = 20;
    EXPECT_EQ(0xE0210009u, Check());
    // "Zentrova, Inc." takes 15 characters with its terminator, "Microsoft Corporation" 22, and
    // the closing terminator 1: 38 characters, or 76 bytes.
    EXPECT_EQ(76u, result.companyBufSize);
    request.path = nullptr;
    EXPECT_EQ(0xE0210007u, Check());
}

TEST_F(SignerMatch, WhileGCLIsNotRunningTheAnswerComesAtOnce) {
    Script(kPath, {Signer(L"Zentrova, Inc.")});
    EXPECT_EQ(0xE02100C0u, Check());
    EXPECT_EQ(0u, host().FileState().SignerQueries());
}

// The signature validator: a verified signature, the policies' verdict, and the maker-only
// filter.
#include <gtest/gtest.h>

#include <cstring>

#include "ProcessLogCapture.h"
#include "SignatureFixture.h"
#include "engine/modules/dsv/DSV.h"
#include "engine/modules/dsv/HardcodedPolicyValues.h"

namespace {

// Runs the owner's validator against the scripted signature of kPath, with the owner's own
// policies, so a test can set a policy first and then look at the combined result.
class Validator : public SignatureTest {
protected:
    DSVValidateResult Validate(uint8_t onlyMaker) {
        DSVValidateRequest request;
        request.path = kPath.c_str();
        request.policies = &owner->m_dsvPolicies;
        // The request only borrows the path and the policies; both belong to the fixture and
        // outlive the call.
        request.only_kxbl = onlyMaker;
        DSVValidateResult result;
        // One record has to exist beforehand: the test without a verified signature reads the
        // failure text from the subject of record 0.
        result.signers.signers.resize(1);
        owner->m_dsv->Validate(request, result);
        return result;
    }
    void BlackDigestFor(const std::wstring& company) {
        CompanyPolicy policy;
        BlackSha1Entry black;
        std::memcpy(black.sha1, kFileSha1, sizeof(black.sha1));
        policy.blackSha1s.push_back(black);
        CompanyPolicyMap map;
        map[company] = policy;
        // Replace takes the whole map, so afterwards this company is the only one with a policy
        // from the map.
        owner->m_dsvPolicies.Replace(map);
    }
};

}  // namespace

TEST_F(Validator, WithoutAVerifiedSignatureNothingIsDecided) {
    ProcessLogCapture log(40);
    Script(kPath, {Signer(L"Other Co", false)});
    const DSVValidateResult result = Validate(0);
    EXPECT_EQ(0u, result.verdict);
    EXPECT_EQ(0u, result.status);
    EXPECT_EQ(3u, result.signers.status);
    EXPECT_EQ(L"Success: invalid sign", result.signers.signers[0].subject);
    EXPECT_TRUE(log.HasMessage(L"failed to verify digital sign, err=3"));
    // No file-state query means the policies did not ask for the SHA-1: the validator stops before
    // them when no signature is verified.
    EXPECT_EQ(0u, host().FileState().FileStatQueries());
}

TEST_F(Validator, AnyVerifiedSignatureWithoutAPolicyIsStatus0x20) {
    ProcessLogCapture log(40);
    Script(kPath, {Signer(L"Other Co")});
    const DSVValidateResult result = Validate(0);
    EXPECT_EQ(0u, result.verdict);
    // 0x20 stands for the verified signature alone and is set without any policy; the verdict
    // stays 0.
    EXPECT_EQ(0x20u, result.status);
    EXPECT_EQ(0u, result.sizeStatus);
    EXPECT_TRUE(log.HasMessage(L"Has valid sign! File path = " + kPath));
}

TEST_F(Validator, OnlyTheMakersVerdictsPassTheMakerOnlyFilter) {
    struct Case {
        const char* what;
        std::wstring signer;
        const uint8_t* sha1;
        uint8_t onlyMaker;
        uint32_t verdict;
        uint32_t status;
    };
    // The status 0x28 is 0x20 for the verified signature plus 0x08 for the black digest. With the
    // filter on, the other company's match is dropped whole: the verdict goes back to 0 and the
    // 0x08 goes with it. The maker's match needs no entry in the map, as its digests are built in,
    // and it passes the filter.
    const Case cases[] = {
        {"other company, filter off", L"Other Co", kFileSha1, 0, 2, 0x28},
        {"other company, filter on", L"Other Co", kFileSha1, 1, 0, 0x20},
        {"maker's built-in digest, filter on", hardcodedpolicy::kMakerSubject,
         hardcodedpolicy::kMakerBlackSha1[1], 1, 2, 0x28},
    };
    BlackDigestFor(L"Other Co");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessLogCapture log(60);
        Script(kPath, {Signer(c.signer)}, c.sha1);
        const DSVValidateResult result = Validate(c.onlyMaker);
        EXPECT_EQ(c.verdict, result.verdict);
        EXPECT_EQ(c.status, result.status);
        // The filter's line is expected exactly when the verdict was dropped, so it must be absent
        // when the filter is off or lets the maker through.
        EXPECT_EQ(c.verdict == 0,
                  log.HasMessage(L"filter other companies(" + c.signer +
                                 L") because only_kxbl=true"));
    }
}

TEST_F(Validator, AFileTooLargeForThePolicysSha1IsVerdict3) {
    BlackDigestFor(L"Other Co");
    ScriptTooLarge(kPath, {Signer(L"Other Co")});
    const DSVValidateResult result = Validate(0);
    EXPECT_EQ(3u, result.verdict);
    EXPECT_EQ(3u, result.sizeStatus);
    // The size problem is reported in the verdict and in sizeStatus. It adds no policy bit, so the
    // status still says only that the signature is verified.
    EXPECT_EQ(0x20u, result.status);
}

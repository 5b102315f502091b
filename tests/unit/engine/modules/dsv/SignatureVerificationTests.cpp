// KXDSV_VerifyFile's work: the action, the signer-name buffer protocol, the serial number and
// the statuses for files that cannot be opened or are too large.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FailingAllocation.h"
#include "SignatureFixture.h"
#include "engine/modules/dsv/SignatureVerification.h"

namespace {

constexpr uint32_t kPoison = 0xA5A5A5A5;

class Verification : public SignatureTest {
protected:
    void SetUp() override {
        SignatureTest::SetUp();
        request.path = kPath.c_str();
        request.noSerial = 1;
        result.companyBuf = names.data();
        result.companyBufSize = static_cast<uint32_t>(names.size() * 2);
        result.serialBuf = serial.data();
        result.serialBufSize = static_cast<uint32_t>(serial.size());
        result.reserved0C = kPoison;
        result.status = kPoison;
    }
    WLStatus Verify() {
        return VerifyFileSignature(*owner->m_dsv, owner->m_dsvPolicies, &request, &result);
    }
    // The buffer's characters up to and including the first two NULs in a row.
    std::wstring List(std::size_t chars) const { return std::wstring(names.data(), chars); }

    DSVVerifyFileRequest request{};
    DSVVerifyFileResult result{};
    std::vector<wchar_t> names = std::vector<wchar_t>(64, L'#');
    std::vector<uint8_t> serial = std::vector<uint8_t>(20, 0xCC);
};

}  // namespace

TEST_F(Verification, MissingRecordsAndForeignActionsAreRefused) {
    EXPECT_EQ(0xE0210007u, VerifyFileSignature(*owner->m_dsv, owner->m_dsvPolicies, nullptr,
                                               &result));
    EXPECT_EQ(0xE0210007u, VerifyFileSignature(*owner->m_dsv, owner->m_dsvPolicies, &request,
                                               nullptr));
    request.path = nullptr;
    EXPECT_EQ(0xE0210007u, Verify());
    request.path = kPath.c_str();

    const GUID catalogAction = {0xf750e6c3, 0x38ee, 0x11d1,
                                {0x85, 0xe5, 0x00, 0xc0, 0x4f, 0xc2, 0x95, 0xee}};
    request.action = &catalogAction;
    EXPECT_EQ(0xE0210007u, Verify());
    EXPECT_EQ(std::wstring(L"Fail: VrfGuidAction invalid"), names.data());
    // Cut to the buffer's size.
    result.companyBufSize = 10;
    names.assign(64, L'#');
    EXPECT_EQ(0xE0210007u, Verify());
    EXPECT_EQ(std::wstring(L"Fail"), names.data());
    EXPECT_EQ(0u, host().FileState().SignerQueries());

    Script(kPath, {Signer(L"Other Co")});
    result.companyBufSize = 128;
    request.action = &kGenericVerifyV2Action;
    EXPECT_EQ(0x20000000u, Verify());
    request.action = nullptr;
    EXPECT_EQ(0x20000000u, Verify());
}

TEST_F(Verification, AnUnsignedFileAnswersTheQuerysTextAndKeepsTheSizes) {
    Script(kPath, {});
    EXPECT_EQ(0x20000000u, Verify());
    EXPECT_EQ(0u, result.status);
    EXPECT_EQ(std::wstring(L"Success: no digital sign found"), names.data());
    EXPECT_EQ(128u, result.companyBufSize);
    EXPECT_EQ(20u, result.serialBufSize);
    EXPECT_EQ(kPoison, result.reserved0C);
}

TEST_F(Verification, NamesFollowEachOtherAndTheWantedSizeIsWrittenBack) {
    Script(kPath, {Signer(L"AB"), Signer(L"CDE", false)});
    EXPECT_EQ(0x20000000u, Verify());
    EXPECT_EQ(0x20u, result.status);
    EXPECT_EQ(std::wstring(L"AB\0CDE\0\0", 8), List(8));
    EXPECT_EQ(16u, result.companyBufSize);  // (5 characters + 2 separators + 1) x 2

    // One character too small: cut, ending in two NULs, with the size wanted.
    names.assign(64, L'#');
    result.companyBufSize = 14;
    result.status = kPoison;
    EXPECT_EQ(0xE0210009u, Verify());
    EXPECT_EQ(std::wstring(L"AB\0CD\0\0#", 8), List(8));
    EXPECT_EQ(16u, result.companyBufSize);
    EXPECT_EQ(kPoison, result.status);

    // No buffer: only the size.
    result.companyBuf = nullptr;
    result.companyBufSize = 0;
    EXPECT_EQ(0xE0210009u, Verify());
    EXPECT_EQ(16u, result.companyBufSize);
}

TEST_F(Verification, TheFirstSignersSerialNumberIsAskedUnlessNoSerial) {
    Script(kPath, {Signer(L"AB", true, {}, FILETIME{}, {0x10, 0x01, 0x7F})});
    request.noSerial = 0;
    EXPECT_EQ(0x20000000u, Verify());
    EXPECT_EQ(3u, result.serialBufSize);
    EXPECT_EQ((std::vector<uint8_t>{0x10, 0x01, 0x7F, 0xCC}),
              std::vector<uint8_t>(serial.begin(), serial.begin() + 4));

    result.serialBufSize = 2;
    result.status = kPoison;
    EXPECT_EQ(0xE0210009u, Verify());
    EXPECT_EQ(3u, result.serialBufSize);
    EXPECT_EQ(kPoison, result.status);

    // Even a serial number of no bytes needs a buffer.
    Script(kPath, {Signer(L"AB", true, {}, FILETIME{}, {})});
    result.serialBuf = nullptr;
    result.serialBufSize = 0;
    EXPECT_EQ(0xE0210009u, Verify());
    EXPECT_EQ(0u, result.serialBufSize);
}

TEST_F(Verification, FilesThatCannotBeOpenedOrAreTooLarge) {
    // No script, no file: the host cannot open it.
    EXPECT_EQ(0xE0210006u, Verify());
    EXPECT_EQ(std::wstring(L"Fail: open file to get catalog sign"), names.data());
    EXPECT_EQ(kPoison, result.status);

    CompanyPolicy policy;
    policy.signerOnly = 0;
    policy.blackSha1s.push_back(BlackSha1Entry());
    CompanyPolicyMap map;
    map[L"Other Co"] = policy;
    owner->m_dsvPolicies.Replace(map);
    ScriptTooLarge(kPath, {Signer(L"Other Co")});
    EXPECT_EQ(0xE0210008u, Verify());
    EXPECT_EQ(std::wstring(L"Other Co"), names.data());
    EXPECT_EQ(kPoison, result.status);
}

TEST_F(Verification, AFailedSignerQueryIsNoFailureOfTheVerification) {
    // Kept as the interface has it: the host's failure leaves no verified signature, which the
    // verification reports as success with status 0 and the names it has.
    refhost::FileStateScript script;
    script.signerStatus = kPyrxHostFailure;
    host().FileState().Script(kPath, script);
    EXPECT_EQ(0x20000000u, Verify());
    EXPECT_EQ(0u, result.status);
    EXPECT_EQ(4u, result.companyBufSize);  // an empty list: two NULs
    EXPECT_EQ(std::wstring(L"\0\0", 2), List(2));
}

// What a thread keeps between verifications: the signer records, keys and names of a common
// file stay for its next call; what an unusual one grew (64 signers, keys of 64 KiB: about
// 8 MiB) goes back at the end of its call. Each verification on a thread of its own.
TEST_F(Verification, AThreadKeepsWhatACommonFileNeedsAndGivesBackWhatAnUnusualOneGrew) {
    names.assign(64 * 40, L'#');
    result.companyBuf = names.data();
    struct Case {
        const char* what;
        int signers;
        std::size_t keyBytes;
        int64_t atLeast;   // bytes the thread holds afterwards
        int64_t below;
    };
    const Case cases[] = {
        {"three signers with 4096-bit keys", 3, 550, 3 * 550, 64 * 1024},
        {"64 signers with keys of 64 KiB", 64, 64 * 1024, 0, 64 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<refhost::HostSigner> signers;
        for (int i = 0; i < c.signers; ++i) {
            signers.push_back(Signer(L"Signer " + std::to_wstring(i), true,
                                     std::vector<uint8_t>(c.keyBytes, static_cast<uint8_t>(i))));
        }
        Script(kPath, signers);
        result.companyBufSize = static_cast<uint32_t>(names.size() * 2);
        host().SetRecording(false);
        WLStatus status = 0;
        const int64_t held = BytesHeldByAThreadAfter([&] { status = Verify(); });
        host().SetRecording(true);
        EXPECT_EQ(0x20000000u, status);
        EXPECT_GE(held, c.atLeast);
        EXPECT_LT(held, c.below);
    }
}

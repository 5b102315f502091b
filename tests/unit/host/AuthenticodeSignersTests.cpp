// The reference host's real signers of the signing fixtures: names, serial numbers, keys and
// sign times as the fixtures were made, and verification only under the trusted test root.
// Run with the test root in the prefix's Root store (ctest fixture `signing_root`).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AuthenticodeSigners.h"

namespace {

std::wstring Fixture(const wchar_t* name) {
    return std::wstring(KX_SIGNING_FIXTURE_DIR) + L"/" + name;
}

uint64_t SigningTime() {
    return (static_cast<uint64_t>(KX_SIGNING_FIXTURE_TIME) + 11644473600ull) * 10000000ull;
}

}  // namespace

TEST(AuthenticodeSigners, DISABLED_FixturesAnswerTheirSigners) {
    struct Case {
        const wchar_t* file;
        const wchar_t* subject;
        std::vector<uint8_t> serial;
        bool verified;
    };
    const Case cases[] = {
        {L"signed-zentrova.exe", L"Zentrova, Inc.", {0x10, 0x01}, true},
        {L"signed-other.exe", L"Other Co", {0x10, 0x02}, true},
        {L"signed-zentrova-lower.exe", L"zentrova, inc.", {0x10, 0x03}, true},
        {L"signed-untrusted.exe", L"Zentrova, Inc.", {0x10, 0x04}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.file)));
        std::vector<refhost::HostSigner> signers;
        ASSERT_TRUE(refhost::ReadEmbeddedSigners(Fixture(c.file), signers));
        ASSERT_EQ(1u, signers.size());
        EXPECT_EQ(c.subject, signers[0].subject);
        EXPECT_EQ(c.serial, signers[0].serial);
        EXPECT_EQ(c.verified, signers[0].verified);
        // A 2048-bit RSA key as DER RSAPublicKey.
        ASSERT_EQ(270u, signers[0].key.size());
        EXPECT_EQ(0x30, signers[0].key[0]);
        const uint64_t time = (static_cast<uint64_t>(signers[0].signTime.dwHighDateTime) << 32) |
                              signers[0].signTime.dwLowDateTime;
        EXPECT_EQ(SigningTime(), time);
    }
    std::vector<refhost::HostSigner> signers(1);
    EXPECT_TRUE(refhost::ReadEmbeddedSigners(Fixture(L"unsigned.exe"), signers));
    EXPECT_TRUE(signers.empty());
    EXPECT_FALSE(refhost::ReadEmbeddedSigners(Fixture(L"missing.exe"), signers));
}

// The signatures embedded in a catalog file, on real fixtures: the result branches, the
// secondary walk with its limit of 10 signers, the one retry of a chain that cannot be built,
// and every state closed. Seams stand in only where Wine's WinVerifyTrust differs from
// Windows': it answers 2 instead of CRYPT_E_FILE_ERROR for a missing file, it never reports
// CERT_E_CHAINING, and it verifies the primary signature whatever the index asked for.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CatalogFixture.h"
#include "ProcessLogCapture.h"
#include "common/catalog/CatalogSignInfo.h"

namespace {

using catalogtest::ContextCounts;
using catalogtest::Fixture;
using Script = catalogtest::TrustScript;

struct Query {
    explicit Query(const std::wstring& file) : verification(file) {}
    BOOL Run() {
        return QueryEmbeddedSignInfos(verification.path, verification.data, signers, errorText);
    }
    wintrust::Verification verification;
    std::vector<CatalogSignerInfo> signers;
    std::wstring errorText;
};

class EmbeddedSignInfo : public ::testing::Test {
protected:
    // Sets the stand-in WinVerifyTrust for the rest of the test.
    void Scripted() {
        trust.reset();  // the earlier stand-in puts the system's function back first
        trust.reset(new catalogtest::ScriptedTrust());
    }
    std::unique_ptr<catalogtest::ScriptedTrust> trust;
    catalogtest::TrustScript& script = catalogtest::ScriptedTrust::Script();
};

TEST_F(EmbeddedSignInfo, SignedCatalogsNameTheirSigners) {
    struct Case {
        const wchar_t* file;
        const wchar_t* signer;
    };
    const Case cases[] = {{L"zentrova.cat", L"Zentrova, Inc."},
                          {L"other.cat", L"Other Co"},
                          {L"zentrova-lower.cat", L"zentrova, inc."}};
    for (const Case& c : cases) {
        ContextCounts counts;
        Query query(Fixture(c.file));
        EXPECT_TRUE(query.Run()) << c.file;
        ASSERT_EQ(1u, query.signers.size()) << c.file;
        EXPECT_EQ(c.signer, query.signers[0].signer);
        EXPECT_TRUE(query.signers[0].valid);
        EXPECT_EQ(L"", query.errorText);
        EXPECT_TRUE(counts.Balanced()) << c.file;
    }
}

TEST_F(EmbeddedSignInfo, VerificationUsesTheFullRecordAndItsSettings) {
    Scripted();
    Query query(Fixture(L"zentrova.cat"));
    const wintrust::Data& data = query.verification.data;
    EXPECT_EQ(88u, data.cbStruct);
    EXPECT_EQ(static_cast<DWORD>(WTD_UI_NONE), data.dwUIChoice);
    EXPECT_EQ(static_cast<DWORD>(WTD_REVOKE_WHOLECHAIN), data.fdwRevocationChecks);
    EXPECT_EQ(static_cast<DWORD>(WTD_CHOICE_FILE), data.dwUnionChoice);
    EXPECT_EQ(32u, data.pFile->cbStruct);
    EXPECT_EQ(nullptr, data.pFile->hFile);
    EXPECT_EQ(nullptr, data.pFile->pgKnownSubject);
    EXPECT_EQ(0x1000u, data.dwProvFlags);
    EXPECT_EQ(32u, data.pSignatureSettings->cbStruct);
    EXPECT_EQ(3u, data.pSignatureSettings->dwFlags);
    EXPECT_TRUE(query.Run());
    EXPECT_EQ((std::vector<DWORD>{0x1000}), script.provFlagsSeen);
}

// Wine counts a nested signature but verifies the primary one whatever the index; verifying
// the nested signature's own catalog in its place shows the walk that Windows makes.
TEST_F(EmbeddedSignInfo, SecondarySignaturesAreWalkedInOrder) {
    {
        Query query(Fixture(L"other-nested-zentrova.cat"));
        EXPECT_TRUE(query.Run());
        ASSERT_EQ(2u, query.signers.size()) << "Wine reports the nested signature";
        EXPECT_EQ(L"Other Co", query.signers[1].signer) << "Wine ignores the index";
    }
    Scripted();
    script.nestedFile = Fixture(L"zentrova.cat");
    ContextCounts counts;
    Query query(Fixture(L"other-nested-zentrova.cat"));
    EXPECT_TRUE(query.Run());
    ASSERT_EQ(2u, query.signers.size());
    EXPECT_EQ(L"Other Co", query.signers[0].signer);
    EXPECT_EQ(L"Zentrova, Inc.", query.signers[1].signer);
    EXPECT_TRUE(query.signers[1].valid);
    EXPECT_EQ((std::vector<DWORD>{0, 1}), script.indexesSeen);
    EXPECT_TRUE(counts.Balanced());
    EXPECT_EQ(2, ContextCounts::Counts().verifications);
}

TEST_F(EmbeddedSignInfo, InvalidSignaturesAreListedAsInvalidWithTheirTexts) {
    const std::wstring nested = Fixture(L"other-nested-zentrova.cat");
    const std::wstring zentrova = Fixture(L"zentrova.cat");
    Scripted();
    {
        // A secondary signature whose digest does not match.
        script.nestedFile = zentrova;
        script.answers = {0, static_cast<LONG>(TRUST_E_BAD_DIGEST)};
        Query query(nested);
        EXPECT_TRUE(query.Run());
        ASSERT_EQ(2u, query.signers.size());
        EXPECT_TRUE(query.signers[0].valid);
        EXPECT_EQ(L"Zentrova, Inc.", query.signers[1].signer);
        EXPECT_FALSE(query.signers[1].valid);
        EXPECT_EQ(L"[Query embedded] WinVerifyTrust() result=0x80096010, dwSigIdx=0x1, Path=[" +
                      nested + L"]",
                  query.errorText);
    }
    {
        // A primary signature under a root nobody trusts (Wine accepts any chain).
        script = Script();
        script.answers = {static_cast<LONG>(CERT_E_UNTRUSTEDROOT)};
        Query query(zentrova);
        EXPECT_TRUE(query.Run());
        ASSERT_EQ(1u, query.signers.size());
        EXPECT_EQ(L"Zentrova, Inc.", query.signers[0].signer);
        EXPECT_FALSE(query.signers[0].valid);
        EXPECT_EQ(L"[Query embedded] WinVerifyTrust() result = 0x800b0109, Path = [" + zentrova +
                      L"]",
                  query.errorText);
    }
    // A secondary signature that cannot be named.
    script = Script();
    const std::wstring missing = Fixture(L"missing.cat");
    script.nestedFile = missing;
    Query query(nested);
    EXPECT_TRUE(query.Run());
    ASSERT_EQ(1u, query.signers.size());
    EXPECT_EQ(L"[Query embedded] WinVerifyTrust() result=0x2, dwSigIdx=0x1, Path=[" + nested +
                  L"];[Query embedded] QueryEmbeddedSignInfos() fails on other sign. Path = [" +
                  nested + L"]",
              query.errorText);
}

TEST_F(EmbeddedSignInfo, UnsignedAndUnknownFilesAddNoSigner) {
    ProcessLogCapture log;
    const std::wstring unsignedCatalog = Fixture(L"unsigned.cat");
    const std::wstring plainFile = Fixture(L"listed.ptn");
    ContextCounts counts;
    Query noSignature(unsignedCatalog);
    EXPECT_TRUE(noSignature.Run());
    EXPECT_TRUE(noSignature.signers.empty());
    EXPECT_EQ(L"[Query embedded] WinVerifyTrust() result = 0x800b0100, Path = [" +
                  unsignedCatalog +
                  L"];[Query embedded] QueryEmbeddedSignInfos() fails on primary sign. Path=[" +
                  unsignedCatalog + L"]",
              noSignature.errorText);

    Query unknown(plainFile);
    EXPECT_TRUE(unknown.Run());
    EXPECT_TRUE(unknown.signers.empty());
    // Only the result text: the no-sign line is logged, not appended.
    EXPECT_EQ(L"[Query embedded] WinVerifyTrust() result = 0x800b0003, Path = [" + plainFile + L"]",
              unknown.errorText);
    EXPECT_TRUE(log.HasMessage(L"[Query embedded] No sign. Path = [" + plainFile + L"]"));
    EXPECT_TRUE(log.HasMessage(unknown.errorText));
    EXPECT_TRUE(counts.Balanced());
}

TEST_F(EmbeddedSignInfo, MissingFileIsNotReached) {
    ProcessLogCapture log;
    const std::wstring missing = Fixture(L"missing.cat");
    {
        Query query(missing);
        query.Run();
        EXPECT_EQ(L"[Query embedded] WinVerifyTrust() result = 0x2, Path = [" + missing + L"]",
                  query.errorText.substr(0, query.errorText.find(L';')))
            << "Wine answers 2 where Windows answers CRYPT_E_FILE_ERROR";
    }
    Scripted();
    script.answers = {static_cast<LONG>(CRYPT_E_FILE_ERROR)};
    ContextCounts counts;
    Query query(missing);
    EXPECT_FALSE(query.Run());
    EXPECT_TRUE(query.signers.empty());
    EXPECT_EQ(L"[Query embedded] WinVerifyTrust() result = 0x80092003, Path = [" + missing + L"]",
              query.errorText);
    EXPECT_TRUE(log.HasMessage(L"[Query embedded] QuerySignInfos with not existing file. Path = [" +
                               missing + L"]"));
    EXPECT_TRUE(counts.Balanced());
}

TEST_F(EmbeddedSignInfo, ChainThatCannotBeBuiltIsRetriedOnceWithoutTheCacheOnlyFlag) {
    ProcessLogCapture log;
    const std::wstring file = Fixture(L"zentrova.cat");
    struct Case {
        std::vector<LONG> answers;
        bool valid;
        const wchar_t* retryResult;
    };
    const Case cases[] = {
        {{static_cast<LONG>(CERT_E_CHAINING)}, true, L"0"},
        {{static_cast<LONG>(CERT_E_CHAINING), static_cast<LONG>(CERT_E_CHAINING)}, false,
         L"0x800b010a"},
    };
    for (const Case& c : cases) {
        Scripted();
        script = Script();
        script.answers = c.answers;
        script.secondaryCount = 1;
        script.nestedFile = Fixture(L"other.cat");
        ContextCounts counts;
        Query query(file);
        EXPECT_TRUE(query.Run());
        // The retry asks without the flag, once, for the primary signature only; the flag is
        // back for the secondary one and after the call.
        EXPECT_EQ((std::vector<DWORD>{0x1000, 0, 0x1000}), script.provFlagsSeen);
        EXPECT_EQ(0x1000u, query.verification.data.dwProvFlags);
        ASSERT_EQ(2u, query.signers.size());
        EXPECT_EQ(L"Zentrova, Inc.", query.signers[0].signer);
        EXPECT_EQ(c.valid, query.signers[0].valid);
        EXPECT_EQ(L"Other Co", query.signers[1].signer);
        EXPECT_TRUE(query.signers[1].valid);
        EXPECT_TRUE(log.HasMessage(
            std::wstring(L"[Query embedded] WinVerifyTrust() without WTD_CACHE_ONLY_URL_RETRIEVAL result=") +
            c.retryResult + L", Path=[" + file + L"]"));
        EXPECT_TRUE(counts.Balanced());
    }
}

TEST_F(EmbeddedSignInfo, WalkStopsAtTenSigners) {
    Scripted();
    script.secondaryCount = 14;
    script.nestedFile = Fixture(L"zentrova.cat");
    ContextCounts counts;
    Query query(Fixture(L"other.cat"));
    EXPECT_TRUE(query.Run());
    EXPECT_EQ(10u, query.signers.size());
    EXPECT_EQ(10u, script.verifications);
    EXPECT_TRUE(counts.Balanced());

    // A list that is nearly full takes one more and stops.
    Query nearlyFull(Fixture(L"other.cat"));
    nearlyFull.signers.resize(9);
    script.verifications = 0;
    EXPECT_TRUE(nearlyFull.Run());
    EXPECT_EQ(10u, nearlyFull.signers.size());
    EXPECT_EQ(1u, script.verifications);
}

TEST_F(EmbeddedSignInfo, SignerNameNeedsAStateWithASigner) {
    std::wstring name = L"untouched";
    EXPECT_FALSE(GetSignerNameFromStateData(nullptr, name));
    EXPECT_EQ(L"untouched", name);
}

}  // namespace

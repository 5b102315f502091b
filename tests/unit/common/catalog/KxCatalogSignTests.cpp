// The catalog check of a pattern file on real pattern and catalog pairs: the catalog path
// beside the pattern, the not-found cases, installation when the database does not vouch yet,
// a refused catalog never installed, a maker catalog that does not list the pattern removed
// again, the pair check where only the catalog beside the pattern vouches, and every context
// released.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>

#include "CatalogFixture.h"
#include "ProcessLogCapture.h"
#include "common/catalog/CatalogSignInfo.h"

namespace {

using catalogtest::ContextCounts;
using catalogtest::Fixture;
using catalogtest::InstallDirectly;
using catalogtest::Installed;
using catalogtest::kCatalogName;
using catalogtest::kUpdateCatalogName;

TEST(CatalogPath, FinalExactPatternExtensionBecomesCat) {
    struct Case {
        const wchar_t* path;
        const wchar_t* catalog;
    };
    const Case cases[] = {
        {L"C:\\patterns\\Kestrum.ptn", L"C:\\patterns\\Kestrum.cat"},
        {L"C:\\update\\Kestrum.ptn.ptn", L"C:\\update\\Kestrum.ptn.cat"},
        {L".ptn", L".cat"},
        {L"C:\\patterns\\Kestrum.PTN", L""},
        {L"C:\\patterns\\Kestrum.Ptn", L""},
        {L"C:\\a.ptn\\Kestrum", L""},
        {L"C:\\patterns\\Kestrum.ptnx", L""},
        {L"C:\\patterns\\Kestrum", L""},
        {L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.catalog, GetCatFilePathFromPtnPath(c.path));
    }
}

class PatternCatalogCheck : public catalogtest::CatalogDatabaseTest {
protected:
    BOOL Check(const std::wstring& pattern, const wchar_t* baseName = kCatalogName) {
        errorText.clear();
        return InstallAndCheckKxCatalogSign(pattern, baseName, errorText);
    }
    static std::wstring Pair(const wchar_t* name) {
        return Fixture(std::wstring(L"pair-") + name + L"\\Kestrum.ptn");
    }
    std::wstring errorText;
};

TEST_F(PatternCatalogCheck, MissingFilesReplaceTheErrorText) {
    ProcessLogCapture log;
    struct Case {
        std::wstring pattern;
        std::wstring text;
    };
    const std::wstring upper = Fixture(L"pair-upper\\Kestrum.PTN");
    const Case cases[] = {
        {Fixture(L"pair-none\\Kestrum.ptn"),
         L"[Query catalog] Ptn file not found : " + Fixture(L"pair-none\\Kestrum.ptn")},
        {Pair(L"nocat"), L"[Query catalog] Cat file not found : " + Fixture(L"pair-nocat\\Kestrum.cat")},
        // An extension that is not exactly ".ptn" has no catalog path at all.
        {upper, L"[Query catalog] Cat file not found : "},
    };
    for (const Case& c : cases) {
        errorText = L"text of an earlier call";
        EXPECT_FALSE(InstallAndCheckKxCatalogSign(c.pattern, kCatalogName, errorText));
        EXPECT_EQ(c.text, errorText);
        EXPECT_TRUE(log.HasMessage(c.text));
    }
    EXPECT_FALSE(Installed(kCatalogName));
}

TEST_F(PatternCatalogCheck, MakerCatalogIsInstalledWhenTheDatabaseDoesNotVouchYet) {
    ProcessLogCapture log;
    const std::wstring pattern = Pair(L"zentrova");
    ContextCounts counts;
    EXPECT_TRUE(Check(pattern));
    EXPECT_EQ(L"", errorText);
    EXPECT_TRUE(Installed(kCatalogName));
    EXPECT_TRUE(log.HasMessage(L"[Install catalog] Catalog file install successful. Path = [" +
                               Fixture(L"pair-zentrova\\Kestrum.cat") + L"]"));
    EXPECT_TRUE(counts.Balanced());
    EXPECT_TRUE(catalogtest::NobodyHolds(pattern));

    // Asked again, the database vouches at once: nothing is installed under the other name.
    EXPECT_TRUE(Check(pattern, kUpdateCatalogName));
    EXPECT_FALSE(Installed(kUpdateCatalogName));
    EXPECT_TRUE(counts.Balanced());
}

TEST_F(PatternCatalogCheck, RefusedCatalogIsNeverInstalled) {
    struct Case {
        const wchar_t* pair;
        LONG trust;              // WinVerifyTrust's answer for every verification (0: the system's)
        const wchar_t* ownText;  // the catalog's own verification, when it appends
    };
    const Case cases[] = {
        {L"other", 0, nullptr},
        {L"unsigned", 0, L"[Query embedded] WinVerifyTrust() result = 0x800b0100"},
        // The maker's name on a signature whose root nobody trusts.
        {L"zentrova", CERT_E_UNTRUSTEDROOT, L"[Query embedded] WinVerifyTrust() result = 0x800b0109"},
    };
    for (const Case& c : cases) {
        const std::wstring pattern = Pair(c.pair);
        const std::wstring catalog = catalogtest::Fixture(std::wstring(L"pair-") + c.pair +
                                                          L"\\Kestrum.cat");
        std::optional<catalogtest::ScriptedTrust> trust;
        if (c.trust != 0) {
            trust.emplace();
            catalogtest::ScriptedTrust::Script().answers.assign(8, c.trust);
        }
        ContextCounts counts;
        EXPECT_FALSE(Check(pattern)) << c.pair;
        EXPECT_FALSE(Installed(kCatalogName)) << c.pair;
        // The first query's texts, then the refusal.
        EXPECT_EQ(0u, errorText.find(L"[Query catalog] CryptCATAdminEnumCatalogFromHash failed. "
                                     L"Path = [" + pattern + L"], gle="))
            << errorText;
        EXPECT_NE(std::wstring::npos,
                  errorText.find(L";[Query catalog] There's no signer info.;"));
        if (c.ownText != nullptr) {
            EXPECT_NE(std::wstring::npos, errorText.find(c.ownText));
        }
        const std::wstring refusal = L"[Install catalog] Catalog file is not signed by "
                                     L"[Zentrova, Inc.]. Path = [" + catalog +
                                     L"], section name = [KX_QRN_KESTRUM.cat]";
        EXPECT_EQ(refusal, errorText.substr(errorText.size() - refusal.size()));
        EXPECT_TRUE(counts.Balanced());
    }
}

TEST_F(PatternCatalogCheck, MakerCatalogThatDoesNotListThePatternIsRemovedAgain) {
    ProcessLogCapture log;
    const std::wstring pattern = Pair(L"elsewhere");
    ContextCounts counts;
    EXPECT_FALSE(Check(pattern));
    EXPECT_FALSE(Installed(kCatalogName));
    EXPECT_TRUE(log.HasMessage(L"[Install catalog] Catalog file install successful. Path = [" +
                               Fixture(L"pair-elsewhere\\Kestrum.cat") + L"]"));
    EXPECT_TRUE(log.HasMessage(L"[Remove catalog] Catalog file removed successful. Path = "
                               L"[KX_QRN_KESTRUM.cat]"));
    // The texts of the second query only.
    const std::wstring tail = L";[Query catalog] There's no signer info.";
    EXPECT_EQ(0u, errorText.find(L"[Query catalog] CryptCATAdminEnumCatalogFromHash failed."));
    EXPECT_EQ(tail, errorText.substr(errorText.size() - tail.size()));
    EXPECT_EQ(1u, std::count(errorText.begin(), errorText.end(), L';'));
    EXPECT_TRUE(counts.Balanced());
}

TEST_F(PatternCatalogCheck, CatalogAlreadyInstalledByAnotherNameVouches) {
    const std::wstring pattern = Pair(L"zentrova");
    ASSERT_TRUE(InstallDirectly(Fixture(L"pair-zentrova\\Kestrum.cat"), kUpdateCatalogName));
    ContextCounts counts;
    EXPECT_TRUE(Check(pattern));
    EXPECT_FALSE(Installed(kCatalogName));
    EXPECT_EQ(0, ContextCounts::Counts().catalogs);
    EXPECT_TRUE(counts.Balanced());
}

// Run in a Wine prefix of its own (tests/CMakeLists.txt): if the check ever let a catalog that
// cannot be decoded into the database, Wine would crash every later look-up by hash there.
TEST_F(PatternCatalogCheck, DISABLED_CatalogThatCannotBeDecodedNeverEntersTheDatabase) {
    const std::wstring garbage = Fixture(L"garbage.cat");
    EXPECT_FALSE(Check(Pair(L"garbage")));
    EXPECT_FALSE(Installed(kCatalogName));
    std::wstring text;
    EXPECT_FALSE(InstallCatalogSignInfos(garbage, kUpdateCatalogName, text));
    EXPECT_FALSE(Installed(kUpdateCatalogName));
    EXPECT_EQ(0u, text.find(L"[Query embedded] WinVerifyTrust() result = 0x800b0003, Path = [" +
                            garbage + L"]"))
        << text;
    // The look-up by hash still works in this process.
    ASSERT_TRUE(InstallDirectly(Fixture(L"zentrova.cat"), kCatalogName));
    EXPECT_TRUE(QueryCatalogSignInfos(Fixture(L"listed.ptn"), text));
}

}  // namespace

namespace {

// The pair check: the catalog beside the pattern is installed under the name whatever the
// database holds already, and only the catalog of that name may vouch. Here a catalog of the
// maker that lists the pattern stands under the other name: it lets the plain check pass at
// once, but vouches for nothing in the place of the catalog beside the pattern.
TEST_F(PatternCatalogCheck, AsAPairOnlyTheCatalogBesideThePatternVouches) {
    struct Case {
        const char* name;
        const wchar_t* catalogBeside;   // the fixture pair whose catalog lies beside the pattern
        bool vouched;
    };
    const Case cases[] = {
        {"its own catalog", L"pair-zentrova", true},
        {"a catalog of the maker that lists another file", L"pair-elsewhere", false},
        {"a catalog of another signer", L"pair-other", false},
    };
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder =
        std::wstring(temp) + L"kxcatalogpair_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring pattern = folder + L"Kestrum.ptn";
    const std::wstring catalog = folder + L"Kestrum.cat";
    ASSERT_TRUE(CopyFileW(Pair(L"zentrova").c_str(), pattern.c_str(), FALSE));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        catalogtest::RemoveFromDatabase(kCatalogName);
        ASSERT_TRUE(InstallDirectly(Fixture(L"pair-zentrova\\Kestrum.cat"), kUpdateCatalogName));
        ASSERT_TRUE(CopyFileW(Fixture(std::wstring(c.catalogBeside) + L"\\Kestrum.cat").c_str(),
                              catalog.c_str(), FALSE));
        // The plain check keeps its short cut: the database vouches already.
        EXPECT_TRUE(Check(pattern));
        EXPECT_FALSE(Installed(kCatalogName));

        ProcessLogCapture log;
        ContextCounts counts;
        errorText.clear();
        EXPECT_EQ(c.vouched ? TRUE : FALSE,
                  InstallAndCheckKxCatalogPair(pattern, kCatalogName, errorText));
        EXPECT_TRUE(counts.Balanced());
        EXPECT_EQ(c.vouched, Installed(kCatalogName));
        EXPECT_TRUE(Installed(kUpdateCatalogName));
        if (c.vouched) {
            EXPECT_EQ(L"", errorText);
        } else {
            EXPECT_FALSE(errorText.empty());
        }
        if (c.catalogBeside != std::wstring(L"pair-other")) {
            // The other catalog that lists the pattern was looked at and passed over.
            bool passedOver = false;
            for (const std::wstring& message : log.Messages()) {
                passedOver = passedOver ||
                             (message.find(L"[Query catalog] Pass over catalog file[") == 0 &&
                              message.find(L"KX_QRN_KESTRUM_U.cat], not [KX_QRN_KESTRUM.cat]") !=
                                  std::wstring::npos);
            }
            EXPECT_TRUE(passedOver);
        }
    }
    DeleteFileW(pattern.c_str());
    DeleteFileW(catalog.c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

// Installing and removing the module's catalogs by base name, on real fixtures: only a catalog
// the maker signed enters the database, a failed copy is reported with the system's error,
// and removal reports success even for a name never installed.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "CatalogFixture.h"
#include "ProcessLogCapture.h"
#include "common/catalog/CatalogSignInfo.h"
#include "common/catalog/WintrustCatalogApi2.h"

namespace {

using catalogtest::ContextCounts;
using catalogtest::Fixture;
using catalogtest::Installed;
using catalogtest::kCatalogName;
using catalogtest::kUpdateCatalogName;

using CatalogInstall = catalogtest::CatalogDatabaseTest;

// Install and remove share one errorText; it stays empty because messages are appended only on
// failure.
TEST_F(CatalogInstall, MakerCatalogIsInstalledUnderItsBaseNameAndRemoved) {
    ProcessLogCapture log;
    const std::wstring catalog = Fixture(L"zentrova.cat");
    ContextCounts counts;
    std::wstring errorText;
    EXPECT_TRUE(InstallCatalogSignInfos(catalog, kCatalogName, errorText));
    EXPECT_EQ(L"", errorText);
    EXPECT_TRUE(Installed(kCatalogName));
    // Installing under one base name must not touch the module's other catalog name.
    EXPECT_FALSE(Installed(kUpdateCatalogName));
    EXPECT_TRUE(log.HasMessage(L"[Install catalog] Catalog file install successful. Path = [" +
                               catalog + L"]"));

    EXPECT_TRUE(RemoveCatalogSignInfos(kCatalogName, errorText));
    EXPECT_FALSE(Installed(kCatalogName));
    EXPECT_EQ(L"", errorText);
    EXPECT_TRUE(log.HasMessage(L"[Remove catalog] Catalog file removed successful. Path = [" +
                               std::wstring(kCatalogName) + L"]"));
    // A name that is not installed is removed as well.
    EXPECT_TRUE(RemoveCatalogSignInfos(kUpdateCatalogName, errorText));
    EXPECT_EQ(L"", errorText);
    EXPECT_TRUE(counts.Balanced());
    EXPECT_TRUE(catalogtest::NobodyHolds(catalog));
}

TEST_F(CatalogInstall, CatalogNotSignedByTheMakerNeverEntersTheDatabase) {
    struct Case {
        const wchar_t* catalog;
        // nullptr means that the signature check itself had nothing to report, so the refusal over
        // the signer is the whole text.
        const wchar_t* firstText;  // what its own verification appended, if anything
    };
    // The three codes are the system's: 0x800b0100 is TRUST_E_NOSIGNATURE, 0x800b0003 is
    // TRUST_E_SUBJECT_FORM_UNKNOWN for a file type it cannot check, and 0x2 is
    // ERROR_FILE_NOT_FOUND.
    const Case cases[] = {
        {L"other.cat", nullptr},
        {L"zentrova-lower.cat", nullptr},
        {L"unsigned.cat", L"[Query embedded] WinVerifyTrust() result = 0x800b0100"},
        {L"listed.ptn", L"[Query embedded] WinVerifyTrust() result = 0x800b0003"},
        {L"missing.cat", L"[Query embedded] WinVerifyTrust() result = 0x2"},
    };
    for (const Case& c : cases) {
        const std::wstring catalog = Fixture(c.catalog);
        ContextCounts counts;
        std::wstring errorText;
        EXPECT_FALSE(InstallCatalogSignInfos(catalog, kCatalogName, errorText)) << catalog;
        EXPECT_FALSE(Installed(kCatalogName)) << catalog;
        const std::wstring refusal = L"[Install catalog] Catalog file is not signed by "
                                     L"[Zentrova, Inc.]. Path = [" + catalog +
                                     L"], section name = [KX_QRN_KESTRUM.cat]";
        if (c.firstText == nullptr) {
            EXPECT_EQ(refusal, errorText);
        } else {
            // The verification's message comes first and the refusal last, so the text is checked
            // from both ends.
            EXPECT_EQ(0u, errorText.find(c.firstText)) << errorText;
            EXPECT_EQ(refusal, errorText.substr(errorText.size() - refusal.size()));
        }
        // The signer is checked before the catalog database is opened, so a refused file never
        // costs a context.
        EXPECT_EQ(0, ContextCounts::Counts().acquired) << "refused before any context";
        EXPECT_TRUE(counts.Balanced());
    }
}

TEST_F(CatalogInstall, FailedCopyIntoTheDatabaseIsReported) {
    const std::wstring catalog = Fixture(L"zentrova.cat");
    std::wstring errorText;
    // The first install puts the file into the database so that there is something to hold open.
    // It succeeds and adds no text, which is why the failure below can be compared as a whole.
    ASSERT_TRUE(InstallCatalogSignInfos(catalog, kCatalogName, errorText));
    // The installed file held open without sharing: the database cannot replace it.
    HANDLE held = CreateFileW(catalogtest::DatabaseFile(kCatalogName).c_str(), GENERIC_READ, 0,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    ContextCounts counts;
    EXPECT_FALSE(InstallCatalogSignInfos(catalog, kCatalogName, errorText));
    CloseHandle(held);
    EXPECT_EQ(L"[Install catalog] CryptCATAdminAddCatalog failed. Path = [" + catalog +
                  L"], section name = [KX_QRN_KESTRUM.cat], gle=32",
              errorText);
    EXPECT_TRUE(counts.Balanced());
}

TEST_F(CatalogInstall, FailedRemovalIsReported) {
    // Refuses as the system would: it sets the last error and returns FALSE. ERROR_ACCESS_DENIED
    // is 5, so gle=5 in the text shows that the error was read before another call could change
    // it.
    struct Refusing {
        static BOOL WINAPI Remove(HCATADMIN, LPCWSTR, DWORD) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    };
    ScopedSeam<decltype(CatalogSystemCalls::removeCatalog)> seam(
        g_catalogSystemCalls.removeCatalog, &Refusing::Remove);
    ContextCounts counts;
    // Text that is already there must be kept, with the new message joined to it by ";".
    std::wstring errorText = L"earlier";
    EXPECT_FALSE(RemoveCatalogSignInfos(kUpdateCatalogName, errorText));
    EXPECT_EQ(L"earlier;[Remove catalog] CryptCATAdminRemoveCatalog failed. Path = "
              L"[KX_QRN_KESTRUM_U.cat], gle=5",
              errorText);
    EXPECT_TRUE(counts.Balanced());
}

// Wine's own CryptCATAdminAcquireContext2 refuses (120); a stand-in hash function completes
// the pair so that this process uses it.
TEST_F(CatalogInstall, RefusedContextOfThePairIsReportedByEachOperation) {
    // Never decides the outcome: both operations already stop at the refused context, before there
    // is anything to hash.
    struct Stub {
        static BOOL WINAPI Hash(HCATADMIN, HANDLE, DWORD*, BYTE*, DWORD) { return FALSE; }
    };
    // Only the hash pointer is replaced; the acquire function stays the system's own, so the 120
    // (ERROR_CALL_NOT_IMPLEMENTED) in the texts is a real answer.
    ScopedSeam<CryptCATAdminCalcHashFromFileHandle2Fn> hash(
        g_WintrustCatalogApi2.fn_pCryptCATAdminCalcHashFromFileHandle2, &Stub::Hash);
    const std::wstring catalog = Fixture(L"zentrova.cat");
    std::wstring errorText;
    EXPECT_FALSE(InstallCatalogSignInfos(catalog, kCatalogName, errorText));
    EXPECT_EQ(L"[Install catalog] fn_pCryptCATAdminAcquireContext2 failed. Path = [" + catalog +
                  L"], gle=120",
              errorText);
    // Messages are appended, so without clearing, the removal's text would follow the install's
    // after a ";".
    errorText.clear();
    EXPECT_FALSE(RemoveCatalogSignInfos(kCatalogName, errorText));
    EXPECT_EQ(L"[Remove catalog] fn_pCryptCATAdminAcquireContext2 failed. Path = "
              L"[KX_QRN_KESTRUM.cat], gle=120",
              errorText);
    EXPECT_FALSE(Installed(kCatalogName));
}

}  // namespace

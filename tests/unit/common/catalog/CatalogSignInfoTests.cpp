// Whether a catalog of the database vouches for a file, on real fixtures installed in the
// prefix's catalog database: the maker's name compared exactly, each catalog verified once,
// at most 10 signers, the newer pair and the older functions, and every context and handle
// released on every path.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CatalogFixture.h"
#include "ProcessLogCapture.h"
#include "common/catalog/CatalogSignInfo.h"
#include "common/catalog/WintrustCatalogApi2.h"

namespace {

using catalogtest::ContextCounts;
using catalogtest::Fixture;
using catalogtest::InstallDirectly;
using catalogtest::kCatalogName;
using catalogtest::kUpdateCatalogName;
using catalogtest::NobodyHolds;

// The compare covers at most head.size() characters of the text, so a text shorter than the head
// compares unequal instead of reading past its end.
bool StartsWith(const std::wstring& text, const std::wstring& head) {
    return text.compare(0, head.size(), head) == 0;
}

// Counts whole messages that are equal, not messages that contain the text. A test can therefore
// tell a line logged once from one logged twice, which HasMessage cannot show.
int CountOf(const std::vector<std::wstring>& messages, const std::wstring& message) {
    int count = 0;
    for (const std::wstring& m : messages) {
        count += m == message ? 1 : 0;
    }
    return count;
}

class CatalogQuery : public catalogtest::CatalogDatabaseTest {
protected:
    // The stale text is planted before each query. Tests that compare the whole errorText
    // afterwards, or expect it empty, thereby also prove that the query drops what the caller's
    // string held.
    BOOL Query(const std::wstring& path) {
        errorText = L"stale text of an earlier call";
        return QueryCatalogSignInfos(path, errorText);
    }
    // Every context of the query released and the file closed.
    void ExpectReleased(const ContextCounts& counts, const std::wstring& path) {
        // The three numbers are printed when the balance fails, to show which kind was left open:
        // admin contexts, catalog contexts or verification states.
        EXPECT_TRUE(counts.Balanced()) << ContextCounts::Counts().admins << " "
                                       << ContextCounts::Counts().catalogs << " "
                                       << ContextCounts::Counts().states;
        EXPECT_TRUE(NobodyHolds(path));
    }

    const std::wstring listed = Fixture(L"listed.ptn");
    std::wstring errorText;
};

TEST_F(CatalogQuery, FileThatCannotBeOpenedAcquiresNothing) {
    ContextCounts counts;
    const std::wstring missing = Fixture(L"missing.ptn");
    EXPECT_FALSE(Query(missing));
    EXPECT_EQ(L"[Query catalog] Failed to open file: [" + missing + L"], gle=2", errorText);
    // The open comes before any catalog context is acquired, so a missing file (gle=2,
    // ERROR_FILE_NOT_FOUND) must leave this count at zero, not merely balanced.
    EXPECT_EQ(0, ContextCounts::Counts().acquired);
}

TEST_F(CatalogQuery, FileThatNoCatalogListsHasNoSigner) {
    ProcessLogCapture log;
    ContextCounts counts;
    // A catalog that does not list the file is put in the database, so the look-up fails on the
    // file's hash and not because nothing was installed under this name.
    ASSERT_TRUE(InstallDirectly(Fixture(L"zentrova-elsewhere.cat"), kCatalogName));
    EXPECT_FALSE(Query(listed));
    // The text is checked up to "gle=" and the number is left open. What follows the number is
    // checked from the other end.
    EXPECT_TRUE(StartsWith(errorText, L"[Query catalog] CryptCATAdminEnumCatalogFromHash failed. "
                                      L"Path = [" + listed + L"], gle="))
        << errorText;
    // The leading ";" belongs to the joined error text and shows that a message stands before this
    // one. The log holds the same message without it, as a line of its own.
    const std::wstring tail = L";[Query catalog] There's no signer info.";
    EXPECT_EQ(tail, errorText.substr(errorText.size() - tail.size()));
    EXPECT_TRUE(log.HasMessage(L"[Query catalog] There's no signer info."));
    ExpectReleased(counts, listed);
}

// One listed file is queried against one catalog at a time. A valid signature is not enough:
// "zentrova, inc." is logged with valid=1 and still refused, because the names are compared with
// their case. The right name is not enough either: with CERT_E_UNTRUSTEDROOT the maker's own
// catalog gives valid=0 and is refused.
TEST_F(CatalogQuery, OnlyAValidSignatureOfTheMakerByItsExactNameVouches) {
    struct Case {
        const wchar_t* catalog;
        LONG trust;   // what WinVerifyTrust answers for the catalog (0: the system's own answer)
        BOOL vouched;
        // Null where the catalog yields no signer, so there is no line to look for in the log.
        const wchar_t* signerLine;
        // The end of the error text, not the whole of it, because messages of the verification may
        // stand before it.
        const wchar_t* lastText;
    };
    const Case cases[] = {
        {L"zentrova.cat", 0, TRUE, L"[Query catalog] [0]: valid=1, Signer=[Zentrova, Inc.]", L""},
        // Named by the maker, but its chain ends at a root nobody trusts (Wine never says so).
        {L"zentrova.cat", CERT_E_UNTRUSTEDROOT, FALSE,
         L"[Query catalog] [0]: valid=0, Signer=[Zentrova, Inc.]",
         L"[Query catalog] Check Zentrova signer failed."},
        {L"other.cat", 0, FALSE, L"[Query catalog] [0]: valid=1, Signer=[Other Co]",
         L"[Query catalog] Check Zentrova signer failed."},
        {L"zentrova-lower.cat", 0, FALSE, L"[Query catalog] [0]: valid=1, Signer=[zentrova, inc.]",
         L"[Query catalog] Check Zentrova signer failed."},
        {L"unsigned.cat", 0, FALSE, nullptr, L"[Query catalog] There's no signer info."},
    };
    for (const Case& c : cases) {
        // The catalog names are plain ASCII, so copying them character by character into a narrow
        // string loses nothing. The trust value is printed in hex, as 800b0109 for the untrusted
        // root.
        SCOPED_TRACE(testing::Message() << std::string(c.catalog, c.catalog + wcslen(c.catalog))
                                        << " trust " << std::hex << c.trust);
        ProcessLogCapture log;
        // The cases share one catalog name, so the catalog of the case before is taken out first
        // and the answer rests on this case's catalog.
        catalogtest::RemoveFromDatabase(kCatalogName);
        ASSERT_TRUE(InstallDirectly(Fixture(c.catalog), kCatalogName));
        std::optional<catalogtest::ScriptedTrust> trust;
        if (c.trust != 0) {
            trust.emplace();
            catalogtest::ScriptedTrust::Script().answers = {c.trust};
        }
        ContextCounts counts;
        EXPECT_EQ(c.vouched, Query(listed));
        const std::wstring last(c.lastText);
        // With an empty lastText this compares two empty strings and holds for any error text. The
        // check for a vouched file below is the one that demands an empty text.
        EXPECT_EQ(last, errorText.substr(errorText.size() - last.size()));
        if (c.vouched) {
            EXPECT_EQ(L"", errorText);
        }
        const std::wstring installed = catalogtest::DatabaseFile(kCatalogName);
        // The path logged is that of the copy in the database, not of the fixture. The line is
        // expected for the unsigned catalog too, since it is logged for a catalog that goes on to
        // yield no signer.
        EXPECT_TRUE(log.HasMessage(L"[Query catalog] Insert catalog file[" + installed + L"]"));
        if (c.signerLine != nullptr) {
            EXPECT_TRUE(log.HasMessage(c.signerLine));
        }
        ExpectReleased(counts, listed);
    }
}

TEST_F(CatalogQuery, EveryCatalogThatListsTheFileIsAsked) {
    ProcessLogCapture log;
    ASSERT_TRUE(InstallDirectly(Fixture(L"other.cat"), kUpdateCatalogName));
    ASSERT_TRUE(InstallDirectly(Fixture(L"zentrova.cat"), kCatalogName));
    ContextCounts counts;
    EXPECT_TRUE(Query(listed));
    // Two verifications and both log lines are expected whichever catalog the system returns
    // first, so the test does not depend on the order of the enumeration.
    EXPECT_EQ(2, ContextCounts::Counts().verifications);
    EXPECT_TRUE(log.HasMessage(L"[Query catalog] Insert catalog file[" +
                               catalogtest::DatabaseFile(kCatalogName) + L"]"));
    EXPECT_TRUE(log.HasMessage(L"[Query catalog] Insert catalog file[" +
                               catalogtest::DatabaseFile(kUpdateCatalogName) + L"]"));
    ExpectReleased(counts, listed);
}

// A secondary signature of the maker vouches when the primary one does not (Wine verifies
// the primary signature whatever the index: the stand-in verifies the nested one's catalog).
TEST_F(CatalogQuery, ValidSecondarySignatureOfTheMakerVouches) {
    ASSERT_TRUE(InstallDirectly(Fixture(L"other-nested-zentrova.cat"), kCatalogName));
    catalogtest::ScriptedTrust trust;
    catalogtest::ScriptedTrust::Script().nestedFile = Fixture(L"zentrova.cat");
    // One answer is scripted, so it meets the primary signature. The secondary one gets the real
    // result for the nested file, which is valid.
    catalogtest::ScriptedTrust::Script().answers = {static_cast<LONG>(CERT_E_UNTRUSTEDROOT)};
    ContextCounts counts;
    EXPECT_TRUE(Query(listed));
    const std::wstring installed = catalogtest::DatabaseFile(kCatalogName);
    // The query succeeds and still reports the failed primary signature: a TRUE result does not
    // imply an empty error text.
    EXPECT_EQ(L"[Query embedded] WinVerifyTrust() result = 0x800b0109, Path = [" + installed + L"]",
              errorText);
    ExpectReleased(counts, listed);
}

// The enumeration hands the same catalog back once more (Wine never does): it is verified once.
HCATINFO WINAPI EnumeratingTheFirstTwice(HCATADMIN admin, BYTE* hash, DWORD size, DWORD flags,
                                         HCATINFO* previous) {
    static int calls = 0;
    // A null pointer is the test's own reset signal. During an enumeration the argument is the
    // address of a handle, which may itself hold null.
    if (previous == nullptr) {  // reset by the test
        calls = 0;
        return nullptr;
    }
    // Call 1 passes through and returns the first catalog. Call 2 starts over from a null handle
    // and so returns that catalog again; call 3 goes on from there and finds the end.
    if (++calls == 2 && *previous != nullptr) {
        // The restarted enumeration is not given the previous context and cannot release it, so it
        // is released here.
        CryptCATAdminReleaseCatalogContext(admin, *previous, 0);
        HCATINFO restart = nullptr;
        return CryptCATAdminEnumCatalogFromHash(admin, hash, size, flags, &restart);
    }
    return CryptCATAdminEnumCatalogFromHash(admin, hash, size, flags, previous);
}

TEST_F(CatalogQuery, CatalogReturnedAgainIsVerifiedOnce) {
    ProcessLogCapture log;
    ASSERT_TRUE(InstallDirectly(Fixture(L"other.cat"), kCatalogName));
    // The call count is static and outlives a run of the test, so it is set to zero before the
    // function is put in place.
    EnumeratingTheFirstTwice(nullptr, nullptr, 0, 0, nullptr);
    ScopedSeam<decltype(CatalogSystemCalls::enumCatalogFromHash)> seam(
        g_catalogSystemCalls.enumCatalogFromHash, &EnumeratingTheFirstTwice);
    ContextCounts counts;
    EXPECT_FALSE(Query(listed));
    EXPECT_EQ(1, ContextCounts::Counts().verifications);
    const std::wstring insert =
        L"[Query catalog] Insert catalog file[" + catalogtest::DatabaseFile(kCatalogName) + L"]";
    EXPECT_EQ(1, CountOf(log.Messages(), insert));
    EXPECT_EQ(1, CountOf(log.Messages(), L"[Query catalog] [0]: valid=1, Signer=[Other Co]"));
    // An entry with index 1 would mean that the repeated catalog had added its signer a second
    // time.
    EXPECT_EQ(0, CountOf(log.Messages(), L"[Query catalog] [1]: valid=1, Signer=[Other Co]"));
    ExpectReleased(counts, listed);
}

TEST_F(CatalogQuery, TenSignersEndTheEnumeration) {
    ProcessLogCapture log;
    ASSERT_TRUE(InstallDirectly(Fixture(L"zentrova.cat"), kCatalogName));
    ASSERT_TRUE(InstallDirectly(Fixture(L"zentrova-again.cat"), kUpdateCatalogName));
    catalogtest::ScriptedTrust trust;
    // One primary and 12 secondary signatures make 13 in a single catalog, more than the limit of
    // 10. The first catalog alone fills the list, with indexes 0 to 9, and the second is not even
    // inserted.
    catalogtest::ScriptedTrust::Script().secondaryCount = 12;
    ContextCounts counts;
    EXPECT_TRUE(Query(listed));
    EXPECT_EQ(10, ContextCounts::Counts().verifications);
    int inserted = 0;
    for (const std::wstring& m : log.Messages()) {
        // Only the head of the message is compared, because either of the two catalogs may be the
        // first.
        inserted += StartsWith(m, L"[Query catalog] Insert catalog file[") ? 1 : 0;
    }
    EXPECT_EQ(1, inserted);
    EXPECT_TRUE(log.HasMessage(L"[Query catalog] [9]: valid=1, Signer=[Zentrova, Inc.]"));
    ExpectReleased(counts, listed);
}

// A catalog whose path cannot be read ends the enumeration; the signers gathered so far count.
TEST_F(CatalogQuery, UnreadableCatalogEndsTheEnumerationButNotTheQuery) {
    // Static because a member function of a local class cannot use the automatic variables of the
    // test around it.
    static int calls;
    calls = 0;
    struct Failing {
        static BOOL WINAPI InfoFromContext(HCATINFO info, CATALOG_INFO* out, DWORD flags) {
            // The first catalog is read normally and the second fails with
            // ERROR_INVALID_PARAMETER, the gle=87 expected below. The context of that second
            // catalog has already been handed out by then, so the balance check also covers its
            // release on this path.
            if (++calls == 2) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            return CryptCATCatalogInfoFromContext(info, out, flags);
        }
    };
    ASSERT_TRUE(InstallDirectly(Fixture(L"zentrova.cat"), kCatalogName));
    ASSERT_TRUE(InstallDirectly(Fixture(L"zentrova-again.cat"), kUpdateCatalogName));
    ScopedSeam<decltype(CatalogSystemCalls::catalogInfoFromContext)> seam(
        g_catalogSystemCalls.catalogInfoFromContext, &Failing::InfoFromContext);
    ContextCounts counts;
    EXPECT_TRUE(Query(listed));
    EXPECT_EQ(L"[Query catalog] CryptCATCatalogInfoFromContext failed. Path = [" + listed +
                  L"], gle=87",
              errorText);
    EXPECT_EQ(1, ContextCounts::Counts().verifications);
    ExpectReleased(counts, listed);
}

// The newer pair of a newer system. Wine offers CryptCATAdminAcquireContext2 (which fails with
// 120) and not CryptCATAdminCalcHashFromFileHandle2, so this process uses the older functions;
// a stand-in hash function completes the pair.
struct Pair {
    static BOOL WINAPI Acquire(HCATADMIN* admin, const GUID* subsystem, PCWSTR algorithm,
                               PCCERT_STRONG_SIGN_PARA policy, DWORD flags) {
        ++acquired;
        // The flag is and-ed with its earlier value, so one wrong call keeps it false and a single
        // check at the end covers all calls.
        argumentsAsDocumented = argumentsAsDocumented && subsystem == nullptr &&
                                algorithm != nullptr && std::wstring(algorithm) == L"SHA1" &&
                                policy == nullptr && flags == 0;
        // The algorithm and the policy are dropped because the older function has no such
        // parameters. Going through the table of system calls, not straight to the system, keeps
        // any replacement made there in effect.
        return g_catalogSystemCalls.acquireContext(admin, subsystem, flags);
    }
    static BOOL WINAPI Hash(HCATADMIN admin, HANDLE file, DWORD* size, BYTE* hash, DWORD flags) {
        ++hashed;
        argumentsAsDocumented = argumentsAsDocumented && admin != nullptr && flags == 0;
        // ERROR_NOT_SUPPORTED is 50, the gle expected when the test sets failHash.
        if (failHash) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        return CryptCATAdminCalcHashFromFileHandle(file, size, hash, flags);
    }
    static BOOL WINAPI OlderHash(HANDLE file, DWORD* size, BYTE* hash, DWORD flags) {
        ++olderHashed;
        return CryptCATAdminCalcHashFromFileHandle(file, size, hash, flags);
    }
    // The counters are static because plain function pointers carry no object. They add up over
    // the queries of a test.
    static inline int acquired = 0;
    static inline int hashed = 0;
    static inline int olderHashed = 0;
    static inline bool failHash = false;
    static inline bool argumentsAsDocumented = true;
};

TEST_F(CatalogQuery, NewerPairIsUsedOnlyWhenBothFunctionsExist) {
    ASSERT_TRUE(InstallDirectly(Fixture(L"zentrova.cat"), kCatalogName));
    ScopedSeam<decltype(CatalogSystemCalls::calcHashFromFileHandle)> older(
        g_catalogSystemCalls.calcHashFromFileHandle, &Pair::OlderHash);
    // As Wine offers it: one of the two only.
    EXPECT_NE(nullptr, g_WintrustCatalogApi2.fn_pCryptCATAdminAcquireContext2);
    EXPECT_EQ(nullptr, g_WintrustCatalogApi2.fn_pCryptCATAdminCalcHashFromFileHandle2);
    // Half a pair does not count: a context from the newer function needs the newer hash function
    // as well, so the query stays with the older two.
    EXPECT_FALSE(g_WintrustCatalogApi2.HasPair());
    EXPECT_TRUE(Query(listed));
    EXPECT_EQ(2, Pair::olderHashed);  // the size, then the hash

    ScopedSeam<CryptCATAdminAcquireContext2Fn> acquire(
        g_WintrustCatalogApi2.fn_pCryptCATAdminAcquireContext2, &Pair::Acquire);
    ScopedSeam<CryptCATAdminCalcHashFromFileHandle2Fn> hash(
        g_WintrustCatalogApi2.fn_pCryptCATAdminCalcHashFromFileHandle2, &Pair::Hash);
    // From here on both pointers are set, and the same query must change over to the pair without
    // any other switch.
    ContextCounts counts;
    EXPECT_TRUE(Query(listed));
    EXPECT_EQ(1, Pair::acquired);
    EXPECT_EQ(2, Pair::hashed);
    // Still 2 from the first query: with the pair in place the older hash function is not called
    // at all.
    EXPECT_EQ(2, Pair::olderHashed);
    EXPECT_TRUE(Pair::argumentsAsDocumented);
    ExpectReleased(counts, listed);

    Pair::failHash = true;
    EXPECT_FALSE(Query(listed));
    // The whole text is this one message. A failure of the newer hash function ends the query,
    // with no second attempt through the older one and no line about missing signers.
    EXPECT_EQ(L"[Query catalog] fn_pCryptCATAdminCalcHashFromFileHandle2 failed. Path = [" + listed +
                  L"], gle=50",
              errorText);
    Pair::failHash = false;
    ExpectReleased(counts, listed);
}

// With the hash function filled in the pair looks complete, so the query chooses it, and the
// system's own acquire function then fails with 120 (ERROR_CALL_NOT_IMPLEMENTED). The older
// functions would work here, but the query does not fall back to them.
TEST_F(CatalogQuery, RefusedContextOfThePairEndsTheQuery) {
    // Wine's own CryptCATAdminAcquireContext2, completed by a stand-in hash function.
    ScopedSeam<CryptCATAdminCalcHashFromFileHandle2Fn> hash(
        g_WintrustCatalogApi2.fn_pCryptCATAdminCalcHashFromFileHandle2, &Pair::Hash);
    ContextCounts counts;
    EXPECT_FALSE(Query(listed));
    EXPECT_EQ(L"[Query catalog] fn_pCryptCATAdminAcquireContext2 failed. Path = [" + listed +
                  L"], gle=120",
              errorText);
    ExpectReleased(counts, listed);
}

// The older hash function fails on a file whose reads fail: a pipe whose writer has gone.
TEST_F(CatalogQuery, FailingOlderHashFunctionIsNamed) {
    // The process id keeps the pipe names of test processes running at the same time apart.
    const std::wstring pipe = L"\\\\.\\pipe\\kestrum-catalog-hash-" +
                              std::to_wstring(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0,
                                     0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, server);
    // ConnectNamedPipe waits until the query opens the pipe, so it needs a thread of its own.
    // Closing the server end then makes the query's reads fail with ERROR_BROKEN_PIPE, the gle=109
    // below.
    std::thread writer([server] {
        ConnectNamedPipe(server, nullptr);
        CloseHandle(server);
    });
    ContextCounts counts;
    EXPECT_FALSE(Query(pipe));
    writer.join();
    EXPECT_EQ(L"[Query catalog] CryptCATAdminCalcHashFromFileHandle failed. Path = [" + pipe +
                  L"], gle=109",
              errorText);
    // Only the contexts are checked here: the path names a pipe whose server end is closed, not a
    // file that could be opened again.
    EXPECT_TRUE(counts.Balanced());
}

// A hash function that answers more bytes than it first asked room for has not hashed into the
// buffer; the query fails instead of reading past it.
TEST_F(CatalogQuery, HashLargerThanItsBufferIsRefused) {
    struct Growing {
        // Asked with size 0 it answers 20; called again with that 20 it answers 64. It returns
        // TRUE both times, so the return value alone does not reveal the mismatch.
        static BOOL WINAPI Hash(HANDLE, DWORD* size, BYTE*, DWORD) {
            *size = *size == 0 ? 20 : 64;
            return TRUE;
        }
    };
    ScopedSeam<decltype(CatalogSystemCalls::calcHashFromFileHandle)> seam(
        g_catalogSystemCalls.calcHashFromFileHandle, &Growing::Hash);
    ContextCounts counts;
    EXPECT_FALSE(Query(listed));
    EXPECT_EQ(L"[Query catalog] CryptCATAdminCalcHashFromFileHandle failed. Path = [" + listed +
                  L"], gle=122",
              errorText);
    ExpectReleased(counts, listed);
}

}  // namespace

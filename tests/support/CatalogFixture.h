// What the catalog tests share: the fixture files made at build time, a clean catalog database
// (both of the module's base names removed before and after each test), the database's file of
// a base name, and counts of the contexts and states that the operations open and release,
// kept by pass-through seams over the real system functions.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>
#include <mscat.h>
#include <wintrust.h>

#include <string>
#include <vector>

#include "common/ScopedSeam.h"
#include "common/catalog/CatalogSystemCalls.h"
#include "common/catalog/WintrustVerification.h"

namespace catalogtest {

constexpr wchar_t kCatalogName[] = L"KX_QRN_KESTRUM.cat";
constexpr wchar_t kUpdateCatalogName[] = L"KX_QRN_KESTRUM_U.cat";

inline std::wstring Fixture(const std::wstring& name) {
    return std::wstring(KX_CATALOG_FIXTURE_DIR) + L"\\" + name;
}

// Removes a base name from the database with the system's own functions.
inline void RemoveFromDatabase(const wchar_t* baseName) {
    HCATADMIN admin = nullptr;
    if (CryptCATAdminAcquireContext(&admin, nullptr, 0)) {
        CryptCATAdminRemoveCatalog(admin, baseName, 0);
        CryptCATAdminReleaseContext(admin, 0);
    }
}

// The database's own file of a base name.
inline std::wstring DatabaseFile(const wchar_t* baseName) {
    std::wstring path;
    HCATADMIN admin = nullptr;
    if (CryptCATAdminAcquireContext(&admin, nullptr, 0)) {
        CATALOG_INFO info{};
        info.cbStruct = sizeof(info);
        if (CryptCATAdminResolveCatalogPath(admin, const_cast<WCHAR*>(baseName), &info, 0)) {
            path = info.wszCatalogFile;
        }
        CryptCATAdminReleaseContext(admin, 0);
    }
    return path;
}

inline bool Installed(const wchar_t* baseName) {
    const std::wstring file = DatabaseFile(baseName);
    return !file.empty() && GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Puts a fixture into the database with the system's own function (no check of ours).
inline bool InstallDirectly(const std::wstring& catalog, const wchar_t* baseName) {
    HCATADMIN admin = nullptr;
    if (!CryptCATAdminAcquireContext(&admin, nullptr, 0)) {
        return false;
    }
    HCATINFO info = CryptCATAdminAddCatalog(admin, const_cast<PWSTR>(catalog.c_str()),
                                            const_cast<PWSTR>(baseName), 0);
    if (info != nullptr) {
        CryptCATAdminReleaseCatalogContext(admin, info, 0);
    }
    CryptCATAdminReleaseContext(admin, 0);
    return info != nullptr;
}

// True when nobody holds the file open any longer (an open without sharing succeeds).
inline bool NobodyHolds(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

// Counts what the operations open and release through the system-call table, passing every
// call on to the system. Balanced() is true when everything opened was released again.
class ContextCounts {
public:
    ContextCounts()
        : m_acquire(g_catalogSystemCalls.acquireContext, &Acquire),
          m_release(g_catalogSystemCalls.releaseContext, &Release),
          m_enum(g_catalogSystemCalls.enumCatalogFromHash, &Enum),
          m_releaseInfo(g_catalogSystemCalls.releaseCatalogContext, &ReleaseInfo),
          m_add(g_catalogSystemCalls.addCatalog, &Add),
          m_verify(g_catalogSystemCalls.winVerifyTrust, &Verify) {
        Counts() = {};
        s_system = m_saved;
    }

    struct Values {
        int admins = 0;      // administrator contexts held
        int catalogs = 0;    // catalog contexts held
        int states = 0;      // verification states open
        int verifications = 0;
        int acquired = 0;
    };
    static Values& Counts() {
        static Values values;
        return values;
    }
    bool Balanced() const {
        return Counts().admins == 0 && Counts().catalogs == 0 && Counts().states == 0;
    }

private:
    static BOOL WINAPI Acquire(HCATADMIN* admin, const GUID* subsystem, DWORD flags) {
        const BOOL done = s_system.acquireContext(admin, subsystem, flags);
        if (done) {
            ++Counts().admins;
            ++Counts().acquired;
        }
        return done;
    }
    static BOOL WINAPI Release(HCATADMIN admin, DWORD flags) {
        --Counts().admins;
        return s_system.releaseContext(admin, flags);
    }
    static HCATINFO WINAPI Enum(HCATADMIN admin, BYTE* hash, DWORD size, DWORD flags,
                                HCATINFO* previous) {
        if (previous != nullptr && *previous != nullptr) {
            --Counts().catalogs;  // the enumeration releases the context handed to it
        }
        HCATINFO next = s_system.enumCatalogFromHash(admin, hash, size, flags, previous);
        if (next != nullptr) {
            ++Counts().catalogs;
        }
        return next;
    }
    static BOOL WINAPI ReleaseInfo(HCATADMIN admin, HCATINFO info, DWORD flags) {
        --Counts().catalogs;
        return s_system.releaseCatalogContext(admin, info, flags);
    }
    static HCATINFO WINAPI Add(HCATADMIN admin, PWSTR file, PWSTR name, DWORD flags) {
        HCATINFO info = s_system.addCatalog(admin, file, name, flags);
        if (info != nullptr) {
            ++Counts().catalogs;
        }
        return info;
    }
    static LONG WINAPI Verify(HWND window, GUID* action, LPVOID data) {
        auto* record = static_cast<wintrust::Data*>(data);
        if (record->dwStateAction == WTD_STATEACTION_VERIFY) {
            ++Counts().states;
            ++Counts().verifications;
        } else if (record->dwStateAction == WTD_STATEACTION_CLOSE) {
            --Counts().states;
        }
        return s_system.winVerifyTrust(window, action, data);
    }

    // The table as it was before these counters went in (possibly with other seams set).
    CatalogSystemCalls m_saved = g_catalogSystemCalls;
    static inline CatalogSystemCalls s_system;
    ScopedSeam<decltype(CatalogSystemCalls::acquireContext)> m_acquire;
    ScopedSeam<decltype(CatalogSystemCalls::releaseContext)> m_release;
    ScopedSeam<decltype(CatalogSystemCalls::enumCatalogFromHash)> m_enum;
    ScopedSeam<decltype(CatalogSystemCalls::releaseCatalogContext)> m_releaseInfo;
    ScopedSeam<decltype(CatalogSystemCalls::addCatalog)> m_add;
    ScopedSeam<decltype(CatalogSystemCalls::winVerifyTrust)> m_verify;
};

// How the stand-in WinVerifyTrust of ScriptedTrust answers.
struct TrustScript {
    // The result to report for each verification, by order, in place of the system's (0: the
    // system's own); the system's state stays, so its signer can still be named, as on Windows.
    std::vector<LONG> answers;
    // The secondary count to report on each verification of index 0 (-1: the system's).
    int secondaryCount = -1;
    // The file whose primary signature stands for the signature of index 1 and up (empty: the
    // verified file itself, as Wine does).
    std::wstring nestedFile;
    std::vector<DWORD> provFlagsSeen;
    std::vector<DWORD> indexesSeen;
    size_t verifications = 0;
};

// Replaces WinVerifyTrust for its lifetime by one that follows TrustScript. Wine verifies the
// primary signature whatever the index asked for and never answers a chain or file error the
// way Windows does; this stand-in answers those, passing every verification on to the system.
class ScriptedTrust {
public:
    ScriptedTrust()
        : m_seam(g_catalogSystemCalls.winVerifyTrust, &Verify) {
        Script() = TrustScript();
    }
    static TrustScript& Script() {
        static TrustScript script;
        return script;
    }

private:
    static LONG WINAPI Verify(HWND window, GUID* action, LPVOID raw) {
        auto* data = static_cast<wintrust::Data*>(raw);
        if (data->dwStateAction != WTD_STATEACTION_VERIFY) {
            return s_system(window, action, raw);
        }
        TrustScript& script = Script();
        const size_t call = script.verifications++;
        script.provFlagsSeen.push_back(data->dwProvFlags);
        const DWORD index = data->pSignatureSettings->dwIndex;
        script.indexesSeen.push_back(index);
        LONG result = 0;
        if (index > 0 && !script.nestedFile.empty()) {
            WINTRUST_FILE_INFO* asked = data->pFile;
            WINTRUST_FILE_INFO nested = *asked;
            nested.pcwszFilePath = script.nestedFile.c_str();
            data->pFile = &nested;
            data->pSignatureSettings->dwIndex = 0;
            result = s_system(window, action, raw);
            data->pSignatureSettings->dwIndex = index;
            data->pFile = asked;
        } else {
            result = s_system(window, action, raw);
        }
        if (index == 0 && script.secondaryCount >= 0) {
            data->pSignatureSettings->cSecondarySigs = static_cast<DWORD>(script.secondaryCount);
        }
        if (call < script.answers.size() && script.answers[call] != 0) {
            return script.answers[call];
        }
        return result;
    }

    static inline decltype(CatalogSystemCalls::winVerifyTrust) s_system = &::WinVerifyTrust;
    ScopedSeam<decltype(CatalogSystemCalls::winVerifyTrust)> m_seam;
};

// A test that starts and ends with neither of the module's catalogs in the database.
class CatalogDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        RemoveFromDatabase(kCatalogName);
        RemoveFromDatabase(kUpdateCatalogName);
    }
    void TearDown() override {
        RemoveFromDatabase(kCatalogName);
        RemoveFromDatabase(kUpdateCatalogName);
        EXPECT_FALSE(Installed(kCatalogName));
        EXPECT_FALSE(Installed(kUpdateCatalogName));
    }
};

}  // namespace catalogtest

// Installing and removing catalogs of the system's catalog database by base name.
#include <windows.h>
#include <wincrypt.h>
#include <mscat.h>

#include <algorithm>
#include <vector>

#include "common/Log.h"
#include "common/catalog/CatalogAdmin.h"
#include "common/catalog/CatalogErrorText.h"
#include "common/catalog/CatalogSignInfo.h"
#include "common/catalog/CatalogSystemCalls.h"

namespace {

// Whether the catalog file's own signatures include a valid one of the maker. Its
// verification texts go into `errorText`.
bool CatalogSignedByMaker(const std::wstring& catalogPath, std::wstring& errorText) {
    // The verification object owns the record that the query works on by reference, so it has to
    // live until the query has returned.
    wintrust::Verification verification(catalogPath);
    std::vector<CatalogSignerInfo> signers;
    // The BOOL answer is not needed: a file that cannot be reached adds no signer, and the test
    // below is false for an empty list.
    QueryEmbeddedSignInfos(catalogPath, verification.data, signers, errorText);
    // One match is enough, whatever its position. A valid primary signature of another signer
    // followed by a valid secondary one of the maker passes; a maker signature that failed
    // verification does not.
    return std::any_of(signers.begin(), signers.end(), IsMakerSignature);
}

// Checks the signature, then acquires an administrator context, then adds the catalog; a failing
// step returns FALSE with its text appended. `errorText` is not emptied here, so the texts of an
// earlier query stay in front of the new ones.
BOOL InstallUnguarded(const std::wstring& catalogPath, const std::wstring& baseName,
                      std::wstring& errorText) {
    // Only a catalog that the maker signed enters the database: the database trusts whatever it
    // holds, and one that cannot be decoded there breaks every later look-up by hash.
    if (!CatalogSignedByMaker(catalogPath, errorText)) {
        KX_APPEND_CATALOG_ERROR(errorText,
                                L"[Install catalog] Catalog file is not signed by [%s]. Path = [%s], section name = [%s]",
                                kMakerSignerName, catalogPath.c_str(), baseName.c_str());
        return FALSE;
    }
    // Acquired after the signature check, so a refused catalog never opens a context. Declared
    // before the catalog context below, because destruction runs in reverse and that context is
    // released through this one.
    UniqueCatalogAdmin admin;
    static constexpr catalog::AdminFailureTexts kAdminTexts = {
        L"[Install catalog] fn_pCryptCATAdminAcquireContext2 failed. Path = [%s], gle=%lu",
        L"[Install catalog] CryptCATAdminAcquireContext failed. Path = [%s], gle=%lu"};
    if (!catalog::AcquireCatalogAdmin(admin, kAdminTexts, catalogPath, errorText)) {
        return FALSE;
    }
    // The casts only match the non-const parameter types of the system function. The base name
    // given here is the key by which RemoveUnguarded later finds the catalog.
    const HCATINFO added = g_catalogSystemCalls.addCatalog(
        admin.Get(), const_cast<PWSTR>(catalogPath.c_str()), const_cast<PWSTR>(baseName.c_str()), 0);
    if (added == nullptr) {
        KX_APPEND_CATALOG_ERROR(errorText,
                                L"[Install catalog] CryptCATAdminAddCatalog failed. Path = [%s], section name = [%s], gle=%lu",
                                catalogPath.c_str(), baseName.c_str(), GetLastError());
        return FALSE;
    }
    // The add call returns an open catalog context that the caller must release. Releasing it
    // closes the context and leaves the catalog installed.
    const UniqueCatalogInfo release(CatalogInfo{admin.Get(), added});
    KX_LOG(40, L"[Install catalog] Catalog file install successful. Path = [%s]", catalogPath.c_str());
    return TRUE;
}

// Needs no catalog file and checks no signature: the base name alone selects what is removed. To
// undo an installation, the caller passes the same base name again.
BOOL RemoveUnguarded(const std::wstring& baseName, std::wstring& errorText) {
    UniqueCatalogAdmin admin;
    static constexpr catalog::AdminFailureTexts kAdminTexts = {
        L"[Remove catalog] fn_pCryptCATAdminAcquireContext2 failed. Path = [%s], gle=%lu",
        L"[Remove catalog] CryptCATAdminAcquireContext failed. Path = [%s], gle=%lu"};
    // No path exists in this operation, so the base name fills the "Path" place of the texts, here
    // and below.
    if (!catalog::AcquireCatalogAdmin(admin, kAdminTexts, baseName, errorText)) {
        return FALSE;
    }
    if (!g_catalogSystemCalls.removeCatalog(admin.Get(), baseName.c_str(), 0)) {
        KX_APPEND_CATALOG_ERROR(errorText,
                                L"[Remove catalog] CryptCATAdminRemoveCatalog failed. Path = [%s], gle=%lu",
                                baseName.c_str(), GetLastError());
        return FALSE;
    }
    KX_LOG(40, L"[Remove catalog] Catalog file removed successful. Path = [%s]", baseName.c_str());
    return TRUE;
}

}  // namespace

BOOL InstallCatalogSignInfos(const std::wstring& catalogPath, const std::wstring& baseName,
                             std::wstring& errorText) {
    // An exception unwinds InstallUnguarded first, so its holders release their contexts before
    // FALSE is returned. The exception itself is only logged; `errorText` keeps what was appended
    // before it.
    return catalog::WithoutExceptions(L"[Install catalog]", catalogPath, [&] {
        return InstallUnguarded(catalogPath, baseName, errorText);
    });
}

BOOL RemoveCatalogSignInfos(const std::wstring& baseName, std::wstring& errorText) {
    return catalog::WithoutExceptions(L"[Remove catalog]", baseName, [&] {
        return RemoveUnguarded(baseName, errorText);
    });
}

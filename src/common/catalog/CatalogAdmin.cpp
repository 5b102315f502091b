// The catalog administrator context of one catalog operation.
#include "common/catalog/CatalogAdmin.h"

#include "common/catalog/CatalogErrorText.h"
#include "common/catalog/CatalogSystemCalls.h"
#include "common/catalog/WintrustCatalogApi2.h"

namespace catalog {

// Decides which acquire function AcquireCatalogAdmin calls, so both always agree on the choice.
bool UsesCatalogApi2() {
    return g_WintrustCatalogApi2.HasPair();
}

bool AcquireCatalogAdmin(UniqueCatalogAdmin& admin, const AdminFailureTexts& texts,
                         const std::wstring& subject, std::wstring& errorText) {
    // Acquired into a local, so a refusal leaves the caller's context untouched.
    HCATADMIN acquired = nullptr;
    if (UsesCatalogApi2()) {
        // The newer function is told the hash algorithm by name, here SHA1; the older one has no
        // such parameter.
        if (!g_WintrustCatalogApi2.fn_pCryptCATAdminAcquireContext2(&acquired, nullptr, L"SHA1",
                                                                     nullptr, 0)) {
            KX_APPEND_CATALOG_ERROR(errorText, texts.pairFailed, subject.c_str(), GetLastError());
            return false;
        }
    } else if (!g_catalogSystemCalls.acquireContext(&acquired, nullptr, 0)) {
        KX_APPEND_CATALOG_ERROR(errorText, texts.olderFailed, subject.c_str(), GetLastError());
        return false;
    }
    // Reached only after success; from here the holder owns the context.
    admin.Reset(acquired);
    return true;
}

}  // namespace catalog

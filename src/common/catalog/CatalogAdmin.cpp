// The catalog administrator context of one catalog operation.
#include "common/catalog/CatalogAdmin.h"

#include "common/catalog/CatalogSystemCalls.h"
#include "common/catalog/WintrustCatalogApi2.h"

namespace catalog {

bool UsesCatalogApi2() {
    return g_WintrustCatalogApi2.HasPair();
}

AdminAcquired AcquireCatalogAdmin(UniqueCatalogAdmin& admin, DWORD& lastError) {
    HCATADMIN acquired = nullptr;
    if (UsesCatalogApi2()) {
        if (!g_WintrustCatalogApi2.fn_pCryptCATAdminAcquireContext2(&acquired, nullptr, L"SHA1",
                                                                     nullptr, 0)) {
            lastError = GetLastError();
            return AdminAcquired::PairFailed;
        }
    } else if (!g_catalogSystemCalls.acquireContext(&acquired, nullptr, 0)) {
        lastError = GetLastError();
        return AdminAcquired::OlderFailed;
    }
    admin.Reset(acquired);
    return AdminAcquired::Acquired;
}

}  // namespace catalog

// The catalog operations' holders and the system-call table they release through.
#include "common/catalog/CatalogHandles.h"

#include "common/catalog/CatalogSystemCalls.h"

CatalogSystemCalls g_catalogSystemCalls;

void ReleaseCatalogAdmin(HCATADMIN admin) {
    g_catalogSystemCalls.releaseContext(admin, 0);
}

void ReleaseCatalogInfo(CatalogInfo held) {
    g_catalogSystemCalls.releaseCatalogContext(held.admin, held.info, 0);
}

void CloseTrustState(wintrust::Data* data) {
    data->dwStateAction = WTD_STATEACTION_CLOSE;
    wintrust::VerifyTrust(*data);
    data->hWVTStateData = nullptr;
}

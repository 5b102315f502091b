/*
 * Thin wrappers over the catalog helpers: promotion ends by calling the removal with the same
 * switch, so a zero switch leaves both catalog names as they are.
 */
#include "engine/patternmgr/UpdateCatalogSign.h"

#include "common/catalog/CatalogBaseNames.h"
#include "common/catalog/CatalogSignInfo.h"

void RemoveUpdateCatalogSign(uint32_t catalogSwitch) {
    if (catalogSwitch == 0) {
        return;
    }
    std::wstring errorText;
    RemoveCatalogSignInfos(g_strUpdateCatalogName, errorText);
}

void PromoteUpdateCatalogSign(const std::wstring& patternPath, uint32_t catalogSwitch) {
    if (catalogSwitch == 0) {
        return;
    }
    std::wstring errorText;
    InstallCatalogSignInfos(GetCatFilePathFromPtnPath(patternPath), g_strCatalogName, errorText);
    RemoveUpdateCatalogSign(catalogSwitch);
}

/*
 * Installs a pattern's catalog under the current name before dropping the update name; a zero
 * switch ends both functions early, which promotion reports as success.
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

bool PromoteUpdateCatalogSign(const std::wstring& patternPath, uint32_t catalogSwitch,
                              bool checkPair) {
    if (catalogSwitch == 0) {
        return true;
    }
    std::wstring errorText;
    if (checkPair) {
        if (!InstallAndCheckKxCatalogPair(patternPath, g_strCatalogName, errorText)) {
            return false;
        }
    } else {
        InstallCatalogSignInfos(GetCatFilePathFromPtnPath(patternPath), g_strCatalogName,
                                errorText);
    }
    // Comes last, so the early return above leaves the update catalog installed when the pair
    // check fails.
    RemoveUpdateCatalogSign(catalogSwitch);
    return true;
}

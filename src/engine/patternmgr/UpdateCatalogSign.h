// The update catalog's life: the catalog of a downloaded global pattern stands in the catalog
// database as "KX_QRN_KESTRUM_U.cat" while the pattern is checked; once the pattern is taken
// its catalog is installed as "KX_QRN_KESTRUM.cat" and the update name removed. Both do
// nothing while the catalog check is switched off (`catalogSwitch` 0); their results are not
// used.
#pragma once

#include <cstdint>
#include <string>

void RemoveUpdateCatalogSign(uint32_t catalogSwitch);
// Installs the catalog of the pattern at `patternPath` under the current catalog name, then
// removes the update catalog.
void PromoteUpdateCatalogSign(const std::wstring& patternPath, uint32_t catalogSwitch);

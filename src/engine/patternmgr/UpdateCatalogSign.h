// The update catalog's life: the catalog of a downloaded global pattern stands in the catalog
// database as "KX_QRN_KESTRUM_U.cat" while the pattern is checked; once the pattern is taken
// its catalog is installed as "KX_QRN_KESTRUM.cat" and the update name removed. Both do
// nothing while the catalog check is switched off (`catalogSwitch` 0).
#pragma once

#include <cstdint>
#include <string>

// Its result is not used.
void RemoveUpdateCatalogSign(uint32_t catalogSwitch);
// Installs the catalog of the pattern at `patternPath` under the current catalog name, then
// removes the update catalog. With `checkPair` the catalog so installed must itself list the
// pattern (InstallAndCheckKxCatalogPair): false when it does not, the update catalog then
// left in place. True otherwise (without `checkPair` the installation's result is not used).
bool PromoteUpdateCatalogSign(const std::wstring& patternPath, uint32_t catalogSwitch,
                              bool checkPair);

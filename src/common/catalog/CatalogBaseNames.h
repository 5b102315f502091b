// The names under which the module's catalogs stand in the system's catalog database: the
// catalog of the current global pattern file, and that of a downloaded one while it is being
// checked. Built while the module loads, destroyed when it unloads (ModuleGlobals.cpp).
#pragma once

#include <string>

extern const std::wstring g_strCatalogName;        // "KX_QRN_KESTRUM.cat"
extern const std::wstring g_strUpdateCatalogName;  // "KX_QRN_KESTRUM_U.cat"

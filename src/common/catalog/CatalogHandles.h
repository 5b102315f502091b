// Owning holders of the catalog operations' contexts: a catalog administrator context, a
// catalog context (released through the administrator context that issued it) and a
// WinVerifyTrust state (closed through the verification record that opened it). Each is
// released through the catalog system-call table.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <mscat.h>

#include "common/UniqueHandle.h"
#include "common/catalog/WintrustVerification.h"

void ReleaseCatalogAdmin(HCATADMIN admin);
using UniqueCatalogAdmin = UniqueAny<HCATADMIN, &ReleaseCatalogAdmin>;

struct CatalogInfo {
    HCATADMIN admin;
    HCATINFO info;
};
struct NoCatalogInfo {
    static CatalogInfo Empty() noexcept { return {}; }
    static bool IsNone(const CatalogInfo& held) noexcept { return held.info == nullptr; }
};
void ReleaseCatalogInfo(CatalogInfo held);
using UniqueCatalogInfo = UniqueAny<CatalogInfo, &ReleaseCatalogInfo, NoCatalogInfo>;

// Holds the record whose state a verification opened; closing runs WTD_STATEACTION_CLOSE on it
// and leaves it with no state.
void CloseTrustState(wintrust::Data* data);
using UniqueTrustState = UniqueAny<wintrust::Data*, &CloseTrustState>;

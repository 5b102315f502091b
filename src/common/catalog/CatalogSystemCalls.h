// The WinTrust and catalog functions that the catalog operations call, reached through one
// table so that a test can stand in for a system answer that Wine does not give (a chain that
// cannot be built, a file error, a failing removal, the secondary-signature index). Every
// entry holds the system's own function unless a ScopedSeam has replaced it.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <mscat.h>
#include <wintrust.h>

struct CatalogSystemCalls {
    decltype(&::WinVerifyTrust) winVerifyTrust = &::WinVerifyTrust;
    decltype(&::CryptCATAdminAcquireContext) acquireContext = &::CryptCATAdminAcquireContext;
    decltype(&::CryptCATAdminReleaseContext) releaseContext = &::CryptCATAdminReleaseContext;
    decltype(&::CryptCATAdminCalcHashFromFileHandle) calcHashFromFileHandle =
        &::CryptCATAdminCalcHashFromFileHandle;
    decltype(&::CryptCATAdminEnumCatalogFromHash) enumCatalogFromHash =
        &::CryptCATAdminEnumCatalogFromHash;
    decltype(&::CryptCATAdminReleaseCatalogContext) releaseCatalogContext =
        &::CryptCATAdminReleaseCatalogContext;
    decltype(&::CryptCATCatalogInfoFromContext) catalogInfoFromContext =
        &::CryptCATCatalogInfoFromContext;
    decltype(&::CryptCATAdminAddCatalog) addCatalog = &::CryptCATAdminAddCatalog;
    decltype(&::CryptCATAdminRemoveCatalog) removeCatalog = &::CryptCATAdminRemoveCatalog;
};

// Read by every catalog operation; written only by tests, through ScopedSeam, while no
// operation runs.
extern CatalogSystemCalls g_catalogSystemCalls;

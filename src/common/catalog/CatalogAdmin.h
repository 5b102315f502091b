// The catalog administrator context of one catalog operation, acquired with the newer pair of
// wintrust.dll when both functions exist and with the older function otherwise.
#pragma once

#include <windows.h>

#include "common/catalog/CatalogHandles.h"

namespace catalog {

enum class AdminAcquired {
    Acquired,
    PairFailed,   // CryptCATAdminAcquireContext2 refused
    OlderFailed,  // CryptCATAdminAcquireContext refused
};

// On failure `admin` is unchanged and `lastError` holds the system's error.
AdminAcquired AcquireCatalogAdmin(UniqueCatalogAdmin& admin, DWORD& lastError);

// Whether this process uses the newer pair.
bool UsesCatalogApi2();

}  // namespace catalog

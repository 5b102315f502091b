// The catalog administrator context of one catalog operation, acquired with the newer pair of
// wintrust.dll when both functions exist and with the older function otherwise.
#pragma once

#include <windows.h>

#include <string>

#include "common/catalog/CatalogHandles.h"

namespace catalog {

// The operation's texts for a refused context; each takes the subject and the last error.
struct AdminFailureTexts {
    const wchar_t* pairFailed;   // CryptCATAdminAcquireContext2 refused
    const wchar_t* olderFailed;  // CryptCATAdminAcquireContext refused
};

// True with `admin` holding the context; false with the operation's text appended to
// `errorText` and `admin` unchanged.
bool AcquireCatalogAdmin(UniqueCatalogAdmin& admin, const AdminFailureTexts& texts,
                         const std::wstring& subject, std::wstring& errorText);

// Whether this process uses the newer pair.
bool UsesCatalogApi2();

}  // namespace catalog

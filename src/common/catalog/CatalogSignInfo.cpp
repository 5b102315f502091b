// Whether a catalog of the database that lists a file's hash is signed by the maker.
#include "common/catalog/CatalogSignInfo.h"

#include <mscat.h>

#include <set>
#include <vector>

#include "common/Log.h"
#include "common/UniqueHandle.h"
#include "common/catalog/CatalogAdmin.h"
#include "common/catalog/CatalogErrorText.h"
#include "common/catalog/CatalogSystemCalls.h"
#include "common/catalog/WintrustCatalogApi2.h"

namespace {

// The file's hash as the catalog database indexes it; false (with the last error) when the
// hash function refused.
bool HashFile(HCATADMIN admin, HANDLE file, std::vector<BYTE>& hash, DWORD& lastError) {
    // The choice must match the one AcquireCatalogAdmin made for `admin`: only the newer hash
    // function receives that context, while the older one works from the file alone.
    const bool pair = catalog::UsesCatalogApi2();
    auto calcHash = [&](DWORD* size, BYTE* buffer) -> BOOL {
        return pair ? g_WintrustCatalogApi2.fn_pCryptCATAdminCalcHashFromFileHandle2(
                          admin, file, size, buffer, 0)
                    : g_catalogSystemCalls.calcHashFromFileHandle(file, size, buffer, 0);
    };
    // The hash takes two calls: with a null buffer the function reports the length, then it fills
    // a buffer of that length. A 20-byte hash gives size = 20, then filled = 20.
    DWORD size = 0;
    if (!calcHash(&size, nullptr)) {
        lastError = GetLastError();
        return false;
    }
    hash.assign(size, 0);
    // In and out value: it goes in as the buffer's capacity and comes back as the hash length.
    // `size` keeps the allocated length so the two can be compared.
    DWORD filled = size;
    if (!calcHash(&filled, hash.data())) {
        lastError = GetLastError();
        return false;
    }
    // A hash function that asks for more room than it reported first has not hashed into the
    // buffer: using it would read past its end.
    if (filled > size) {
        lastError = ERROR_INSUFFICIENT_BUFFER;
        return false;
    }
    // A shorter second answer trims the buffer, because the enumeration is given hash.size() as
    // the exact hash length.
    hash.resize(filled);
    return true;
}

// Whether the database's catalog file at `catalogPath` is the one installed under `baseName`
// (the file name, compared as the file system does: without letter case).
bool InstalledAs(const std::wstring& catalogPath, const std::wstring& baseName) {
    // Either slash ends the folder part, and a path without one is compared whole. For "a\b.cat"
    // the separator is at 1, start is 2 and the 5 characters "b.cat" are compared.
    const std::size_t separator = catalogPath.find_last_of(L"\\/");
    const std::size_t start = separator == std::wstring::npos ? 0 : separator + 1;
    return CompareStringOrdinal(catalogPath.c_str() + start,
                                static_cast<int>(catalogPath.size() - start), baseName.c_str(),
                                static_cast<int>(baseName.size()), TRUE) == CSTR_EQUAL;
}

// `onlyBaseName` null: every catalog that lists the file counts; otherwise only the one
// installed under that name.
BOOL QueryCatalogSignInfosUnguarded(const std::wstring& path, const std::wstring* onlyBaseName,
                                    std::wstring& errorText) {
    // Emptied before anything can fail, so a query repeated after an installation leaves only its
    // own texts.
    errorText.clear();
    std::vector<CatalogSignerInfo> signers;
    std::set<std::wstring> catalogsVerified;

    // Sharing for reading only keeps others from opening the file for writing while it is being
    // hashed.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    if (!file) {
        KX_APPEND_CATALOG_ERROR(errorText, L"[Query catalog] Failed to open file: [%s], gle=%lu",
                                path.c_str(), GetLastError());
        return FALSE;
    }

    // Declared before `current` so that it is destroyed after it: a catalog context is released
    // through this administrator context.
    UniqueCatalogAdmin admin;
    static constexpr catalog::AdminFailureTexts kAdminTexts = {
        L"[Query catalog] fn_pCryptCATAdminAcquireContext2 failed. Path = [%s], gle=%lu",
        L"[Query catalog] CryptCATAdminAcquireContext failed. Path = [%s], gle=%#lu"};
    if (!catalog::AcquireCatalogAdmin(admin, kAdminTexts, path, errorText)) {
        return FALSE;
    }

    DWORD lastError = 0;
    std::vector<BYTE> hash;
    if (!HashFile(admin.Get(), file.Get(), hash, lastError)) {
        KX_APPEND_CATALOG_ERROR(errorText, L"[Query catalog] %s failed. Path = [%s], gle=%lu",
                                catalog::UsesCatalogApi2()
                                    ? L"fn_pCryptCATAdminCalcHashFromFileHandle2"
                                    : L"CryptCATAdminCalcHashFromFileHandle",
                                path.c_str(), lastError);
        return FALSE;
    }

    // Each call of the enumeration releases the context handed to it and returns the next.
    UniqueCatalogInfo current;
    // A null previous context starts the enumeration at the first catalog that lists the hash.
    HCATINFO handedOver = nullptr;
    HCATINFO next = g_catalogSystemCalls.enumCatalogFromHash(
        admin.Get(), hash.data(), static_cast<DWORD>(hash.size()), 0, &handedOver);
    // No return here: the loop is skipped and the empty signer list below adds its own text, so
    // the caller gets both messages joined by ";".
    if (next == nullptr) {
        KX_APPEND_CATALOG_ERROR(errorText,
                                L"[Query catalog] CryptCATAdminEnumCatalogFromHash failed. Path = [%s], gle=%lu",
                                path.c_str(), GetLastError());
    }
    while (next != nullptr) {
        // Owned at once, so that a break or an exception below still releases the context.
        current.Reset(CatalogInfo{admin.Get(), next});
        CATALOG_INFO info{};
        info.cbStruct = sizeof(info);
        // Ends the enumeration but not the query: signers gathered from earlier catalogs are still
        // judged below.
        if (!g_catalogSystemCalls.catalogInfoFromContext(next, &info, 0)) {
            KX_APPEND_CATALOG_ERROR(errorText,
                                    L"[Query catalog] CryptCATCatalogInfoFromContext failed. Path = [%s], gle=%lu",
                                    path.c_str(), GetLastError());
            break;
        }
        info.wszCatalogFile[MAX_PATH - 1] = L'\0';
        const std::wstring catalogPath(info.wszCatalogFile);
        // A catalog passed over adds no signer, so if none has the wanted name the query ends with
        // the "no signer info" text.
        if (onlyBaseName != nullptr && !InstalledAs(catalogPath, *onlyBaseName)) {
            KX_LOG(40, L"[Query catalog] Pass over catalog file[%s], not [%s]", catalogPath.c_str(),
                   onlyBaseName->c_str());
        } else if (catalogsVerified.insert(catalogPath).second) {
            KX_LOG(40, L"[Query catalog] Insert catalog file[%s]", catalogPath.c_str());
            // The result of QueryEmbeddedSignInfos is not needed: a catalog that cannot be reached
            // adds no signer, and the enumeration goes on to the next.
            wintrust::Verification verification(catalogPath);
            QueryEmbeddedSignInfos(catalogPath, verification.data, signers, errorText);
            // The limit counts signers over all catalogs: with two from each, the loop ends after
            // the fifth. `current` still owns its context and releases it.
            if (signers.size() >= kMaxCatalogSigners) {
                break;
            }
        }
        // Ownership has to leave the holder first, since the enumeration releases this context
        // itself; otherwise it would be released twice.
        handedOver = current.Take().info;
        next = g_catalogSystemCalls.enumCatalogFromHash(
            admin.Get(), hash.data(), static_cast<DWORD>(hash.size()), 0, &handedOver);
    }

    if (signers.empty()) {
        KX_APPEND_CATALOG_ERROR(errorText, L"[Query catalog] There's no signer info.");
        return FALSE;
    }
    // One valid signature of the maker is enough, whatever the other signers are. The loop still
    // runs to the end so that each signer is logged.
    bool maker = false;
    for (std::size_t i = 0; i < signers.size(); ++i) {
        KX_LOG(40, L"[Query catalog] [%lu]: valid=%d, Signer=[%s]", static_cast<unsigned long>(i),
               signers[i].valid ? 1 : 0, signers[i].signer.c_str());
        maker = maker || IsMakerSignature(signers[i]);
    }
    if (!maker) {
        KX_APPEND_CATALOG_ERROR(errorText, L"[Query catalog] Check Zentrova signer failed.");
    }
    // Success can come with a non-empty `errorText`, for example when one catalog failed and
    // another vouched, so callers must go by the returned value.
    return maker ? TRUE : FALSE;
}

}  // namespace

BOOL QueryCatalogSignInfos(const std::wstring& path, std::wstring& errorText) {
    return catalog::WithoutExceptions(L"[Query catalog]", path, [&] {
        return QueryCatalogSignInfosUnguarded(path, nullptr, errorText);
    });
}

BOOL QueryCatalogSignInfosOf(const std::wstring& path, const std::wstring& baseName,
                             std::wstring& errorText) {
    // The name is passed by address, and being non-null is what turns the filter on; an empty name
    // would still filter.
    return catalog::WithoutExceptions(L"[Query catalog]", path, [&] {
        return QueryCatalogSignInfosUnguarded(path, &baseName, errorText);
    });
}

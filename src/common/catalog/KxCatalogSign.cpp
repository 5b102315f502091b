// The catalog check of a pattern file: its catalog file beside it, installed when the
// database does not yet vouch for the pattern; and the pair check, where that catalog alone
// may vouch.
#include "common/CommonUtility.h"
#include "common/Log.h"
#include "common/catalog/CatalogErrorText.h"
#include "common/catalog/CatalogSignInfo.h"

namespace {

constexpr wchar_t kPatternExtension[] = L".ptn";
constexpr wchar_t kCatalogExtension[] = L".cat";

// The pattern file and the catalog file beside it must both exist (the two not-found texts
// replace `errorText`); the catalog's path then goes to `catalogPath`.
bool PairPresent(const std::wstring& patternPath, std::wstring& catalogPath,
                 std::wstring& errorText) {
    if (!IsFileExist(patternPath.c_str())) {
        errorText = L"[Query catalog] Ptn file not found : " + patternPath;
        KX_LOG(40, L"%s", errorText.c_str());
        return false;
    }
    catalogPath = GetCatFilePathFromPtnPath(patternPath);
    if (!IsFileExist(catalogPath.c_str())) {
        errorText = L"[Query catalog] Cat file not found : " + catalogPath;
        KX_LOG(40, L"%s", errorText.c_str());
        return false;
    }
    return true;
}

// Installs the catalog under `baseName` and asks `vouches` again; a catalog installed here that
// does not vouch for the pattern does not stay.
template <typename Query>
BOOL InstallAndQuery(const std::wstring& catalogPath, const std::wstring& baseName,
                     std::wstring& errorText, Query&& vouches) {
    if (!InstallCatalogSignInfos(catalogPath, baseName, errorText)) {
        return FALSE;
    }
    if (vouches()) {
        return TRUE;
    }
    RemoveCatalogSignInfos(baseName, errorText);
    return FALSE;
}

BOOL InstallAndCheckUnguarded(const std::wstring& patternPath, const std::wstring& baseName,
                              std::wstring& errorText) {
    std::wstring catalogPath;
    if (!PairPresent(patternPath, catalogPath, errorText)) {
        return FALSE;
    }
    if (QueryCatalogSignInfos(patternPath, errorText)) {
        return TRUE;
    }
    return InstallAndQuery(catalogPath, baseName, errorText,
                           [&] { return QueryCatalogSignInfos(patternPath, errorText); });
}

BOOL InstallAndCheckPairUnguarded(const std::wstring& patternPath, const std::wstring& baseName,
                                  std::wstring& errorText) {
    std::wstring catalogPath;
    if (!PairPresent(patternPath, catalogPath, errorText)) {
        return FALSE;
    }
    // No short cut: whatever the database holds already, the catalog beside the pattern is the
    // one that has to vouch for it.
    return InstallAndQuery(catalogPath, baseName, errorText, [&] {
        return QueryCatalogSignInfosOf(patternPath, baseName, errorText);
    });
}

}  // namespace

std::wstring GetCatFilePathFromPtnPath(const std::wstring& path) {
    const std::size_t extensionLength = std::char_traits<wchar_t>::length(kPatternExtension);
    const std::size_t at = path.rfind(kPatternExtension);
    if (at == std::wstring::npos || at + extensionLength != path.size()) {
        return std::wstring();
    }
    return path.substr(0, at) + kCatalogExtension;
}

BOOL InstallAndCheckKxCatalogSign(const std::wstring& patternPath, const std::wstring& baseName,
                                  std::wstring& errorText) {
    return catalog::WithoutExceptions(L"[Query catalog]", patternPath, [&] {
        return InstallAndCheckUnguarded(patternPath, baseName, errorText);
    });
}

BOOL InstallAndCheckKxCatalogPair(const std::wstring& patternPath, const std::wstring& baseName,
                                  std::wstring& errorText) {
    return catalog::WithoutExceptions(L"[Query catalog]", patternPath, [&] {
        return InstallAndCheckPairUnguarded(patternPath, baseName, errorText);
    });
}

// The catalog check of a pattern file: its catalog file beside it, installed when the
// database does not yet vouch for the pattern.
#include "common/CommonUtility.h"
#include "common/Log.h"
#include "common/catalog/CatalogErrorText.h"
#include "common/catalog/CatalogSignInfo.h"

namespace {

constexpr wchar_t kPatternExtension[] = L".ptn";
constexpr wchar_t kCatalogExtension[] = L".cat";

BOOL InstallAndCheckUnguarded(const std::wstring& patternPath, const std::wstring& baseName,
                              std::wstring& errorText) {
    if (!IsFileExist(patternPath.c_str())) {
        errorText = L"[Query catalog] Ptn file not found : " + patternPath;
        KX_LOG(40, L"%s", errorText.c_str());
        return FALSE;
    }
    const std::wstring catalogPath = GetCatFilePathFromPtnPath(patternPath);
    if (!IsFileExist(catalogPath.c_str())) {
        errorText = L"[Query catalog] Cat file not found : " + catalogPath;
        KX_LOG(40, L"%s", errorText.c_str());
        return FALSE;
    }
    if (QueryCatalogSignInfos(patternPath, errorText)) {
        return TRUE;
    }
    if (!InstallCatalogSignInfos(catalogPath, baseName, errorText)) {
        return FALSE;
    }
    if (QueryCatalogSignInfos(patternPath, errorText)) {
        return TRUE;
    }
    // The catalog installed here does not vouch for the pattern: it does not stay.
    RemoveCatalogSignInfos(baseName, errorText);
    return FALSE;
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

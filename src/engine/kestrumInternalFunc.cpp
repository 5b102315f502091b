/*
 * Builds the three root folder strings, cuts the file name out of an image path, and starts or
 * stops the two performance counter sets. setRootPath measures the longest folder before it
 * writes, so a refused root leaves all three globals as they were.
 */
#include "engine/kestrumInternalFunc.h"

#include <cwchar>

#include "common/Log.h"
#include "common/WLPerfMgr.h"

wchar_t g_wszPatternDir[kRootFolderChars] = {};
wchar_t g_wszPatternUpdateDir[kRootFolderChars] = {};
wchar_t g_wszCacheDir[kRootFolderChars] = {};

namespace {

constexpr std::size_t kMaxFolderChars = 300;

void ComposeFolder(wchar_t* target, const wchar_t* root, bool addSeparator, const wchar_t* leaf) {
    std::wcscpy(target, root);
    if (addSeparator) {
        std::wcscat(target, L"\\");
    }
    std::wcscat(target, leaf);
}

}  // namespace

uint32_t setRootPath(const wchar_t* root) {
    if (root == nullptr) {
        // Null is handled like an empty root, which gives "\patterns\" and its siblings.
        root = L"";
    }
    const std::size_t length = std::wcslen(root);
    const bool addSeparator = length == 0 || root[length - 1] != L'\\';
    // The longest folder below the root is "patterns\".
    const std::size_t longest = length + (addSeparator ? 1 : 0) + std::wcslen(L"patterns\\");
    // A 290-character root without a trailing backslash needs 290 + 1 + 9 = 300 characters, which
    // with the terminator fills the 301-character buffers exactly; 291 characters pass only when
    // the last one is the backslash.
    if (length >= kRootFolderChars || longest > kMaxFolderChars) {
        KX_LOG(40, L"Fail path too long");
        return 0;
    }
    ComposeFolder(g_wszPatternDir, root, addSeparator, L"patterns\\");
    ComposeFolder(g_wszPatternUpdateDir, root, addSeparator, L"update\\");
    ComposeFolder(g_wszCacheDir, root, addSeparator, L"cache\\");
    return 1;
}

void getWLProcessName(const wchar_t* imagePath, wchar_t* name) {
    if (imagePath == nullptr || imagePath[0] == L'\0') {
        KX_LOG(40, L"invalid imagePath");
        return;
    }
    const wchar_t* separator = nullptr;
    for (const wchar_t* p = imagePath; *p != L'\0'; ++p) {
        if (*p == L'\\' || *p == L'/') {
            separator = p;
        }
    }
    if (separator == nullptr) {
        KX_LOG(40, L"no process name");
        return;
    }
    // A path ending in a separator gives an empty name. wcsncpy adds no terminator when 256 or
    // more characters follow the separator, so the next line sets it.
    std::wcsncpy(name, separator + 1, kProcessNameChars - 1);
    name[kProcessNameChars - 1] = L'\0';
}

void StartAllowListCounterSets() {
    g_WLPerfTime.Init();
    g_WLPerfEntry.Init();
}

void StopAllowListCounterSets() {
    g_WLPerfTime.Deinit();
    g_WLPerfEntry.Deinit();
}

#include "engine/patternmgr/PatternFolders.h"

#include <cwchar>

#include "common/Log.h"
#include "engine/modules/gcl/PatternRunLock.h"

wchar_t g_wszPatternDir[kRootFolderChars] = {};
wchar_t g_wszPatternUpdateDir[kRootFolderChars] = {};
wchar_t g_wszCacheDir[kRootFolderChars] = {};

namespace {

constexpr std::size_t kMaxFolderChars = 300;
constexpr const wchar_t* kPatternsLeaf = L"patterns\\";  // the longest of the three
constexpr const wchar_t* kUpdateLeaf = L"update\\";
constexpr const wchar_t* kCacheLeaf = L"cache\\";

// Copies without a bounds check, so the caller must have measured the longest result.
void ComposeFolder(wchar_t* target, const wchar_t* root, bool addSeparator, const wchar_t* leaf) {
    std::wcscpy(target, root);
    if (addSeparator) {
        std::wcscat(target, L"\\");
    }
    std::wcscat(target, leaf);
}

}  // namespace

uint32_t setRootPath(const wchar_t* root) {
    if (root == nullptr || root[0] == L'\0') {
        // No root: the folders are unset, as before any root was set. Composed from an empty
        // root they would name \patterns\ at the root of the current drive, a place any user
        // can create.
        CriticalSectionGuard run(PatternRunLock());
        g_wszPatternDir[0] = L'\0';
        g_wszPatternUpdateDir[0] = L'\0';
        g_wszCacheDir[0] = L'\0';
        return 1;
    }
    const std::size_t length = std::wcslen(root);
    const bool addSeparator = root[length - 1] != L'\\';
    const std::size_t longest = length + (addSeparator ? 1 : 0) + std::wcslen(kPatternsLeaf);
    if (length >= kRootFolderChars || longest > kMaxFolderChars) {
        KX_LOG(40, L"Fail path too long");
        return 0;
    }
    // A pattern run reads the folders throughout: they change only between runs.
    CriticalSectionGuard run(PatternRunLock());
    ComposeFolder(g_wszPatternDir, root, addSeparator, kPatternsLeaf);
    ComposeFolder(g_wszPatternUpdateDir, root, addSeparator, kUpdateLeaf);
    ComposeFolder(g_wszCacheDir, root, addSeparator, kCacheLeaf);
    return 1;
}

// The installed-software module's folder rules: the normalisation of a registry text into a
// folder, the nesting rule of the sets, and the read of one registry value.
#include <algorithm>
#include <cwchar>
#include <iterator>
#include <string_view>

#include "common/Log.h"
#include "common/PathForms.h"
#include "common/RegistryKey.h"
#include "engine/modules/usl/USLClass.h"
#include "engine/modules/usl/USLFolderSecurity.h"
#include "engine/modules/usl/USLPathText.h"

namespace {

using usltext::StartsWith;

// Folders that never hold installed software, from the colon on; the users folder is added
// by the caller's suffix.
constexpr std::wstring_view kRefusedFolders[] = {
    L":\\WINNT\\SYSTEM32",     L":\\WINDOWS\\SYSTEM32", L":\\WINNT\\INSTALLER",
    L":\\WINDOWS\\INSTALLER",  L":\\WINNT\\SYMBOLS",    L":\\WINDOWS\\SYMBOLS",
    L":\\PROGRAMDATA\\MICROSOFT",
};

// The system's temporary folder, from the colon on: every user may write there.
constexpr std::wstring_view kUsersTempFolder = L":\\WINDOWS\\TEMP";
constexpr const wchar_t* kWritableByUsersLine = L"folder is writable by users, return";

// Shared folders whose installed software lies deeper: the first prefix (from the colon on)
// that matches gives the number of extra levels.
struct DepthPrefix {
    std::wstring_view prefix;
    std::size_t extraLevels;
};
constexpr DepthPrefix kDepthPrefixes[] = {
    {L":\\PROGRAM FILES\\COMMON FILES\\MICROSOFT SHARED", 2},
    {L":\\PROGRAM FILES\\COMMON FILES\\SYSTEM", 2},
    {L":\\PROGRAM FILES\\COMMON FILES", 1},
    {L":\\WINDOWS\\WINSXS\\POLICIES", 2},
    {L":\\WINDOWS\\WINSXS", 1},
    {L":\\WINDOWS\\MICROSOFT.NET", 2},
};

// First-level folders that are never a program's own.
constexpr std::wstring_view kFirstLevelRefused[] = {L"PROGRAM FILES", L"WINDOWS", L"WINNT"};

constexpr std::size_t kNone = std::wstring_view::npos;

// `path` names `folder` itself or lies below it: a prefix that goes on with a backslash, or
// nothing (":\WINDOWS\TEMPLATES" is not below ":\WINDOWS\TEMP").
bool IsFolderOrBelow(std::wstring_view path, std::wstring_view folder) {
    return StartsWith(path, folder) &&
           (path.size() == folder.size() || path[folder.size()] == L'\\');
}

// The first backslash of `text` after `position`, or kNone.
std::size_t NextBackslash(std::wstring_view text, std::size_t position) {
    return position == kNone ? kNone : text.find(L'\\', position + 1);
}

// The folder `upper` cut to `length` characters, when its first level (the text after `base`)
// is a program's own; empty otherwise.
std::wstring FirstLevelChecked(const wchar_t* upper, std::size_t length, std::size_t base) {
    if (length <= base) {
        return std::wstring();
    }
    const std::wstring_view firstLevel(upper + base + 1, length - base - 1);
    if (firstLevel.empty()) {
        return std::wstring();
    }
    for (std::wstring_view refused : kFirstLevelRefused) {
        if (StartsWith(firstLevel, refused)) {
            return std::wstring();
        }
    }
    return std::wstring(upper, length);
}

// `folder` as the normalisation returns it: the folder itself, or empty when users who are
// not administrators may write to it (a file dropped there would be trusted).
std::wstring TrustedOnly(std::wstring folder) {
    if (!folder.empty() && uslsecurity::IsWritableByUsers(folder.c_str())) {
        KX_LOG(60, L"%s", kWritableByUsersLine);
        return std::wstring();
    }
    return folder;
}

}  // namespace

std::wstring USLClass::TransformNormalFolder(const wchar_t* usersSuffix, const wchar_t* text,
                                             std::size_t length) {
    if (text == nullptr) {
        return std::wstring();
    }
    {
        wchar_t shown[kPathChars + 1];
        const std::size_t shownChars = std::min(length, kPathChars);
        std::wmemcpy(shown, text, shownChars);
        shown[shownChars] = L'\0';
        KX_LOG(60, L": %s", shown);
    }
    // The path buffer holds 259 characters and the terminator: a longer text cannot be taken
    // whole.
    if (length >= kPathChars) {
        KX_LOG(40, L" FolderPathLen too big : %d ,return", static_cast<int>(length));
        return std::wstring();
    }

    // Quotes are dropped wherever they stand.
    wchar_t path[kPathChars] = {};
    std::size_t pathChars = 0;
    for (std::size_t i = 0; i < length && text[i] != L'\0'; ++i) {
        if (text[i] != L'"') {
            path[pathChars++] = text[i];
        }
    }
    path[pathChars] = L'\0';
    if (path[1] != L':') {
        KX_LOG(60, L" szFolderPath[1] != : ,return ");
        return std::wstring();
    }
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        KX_LOG(60, L"GetFileAttributes failed, return[%x]", GetLastError());
        return std::wstring();
    }
    if (IsLongFormPath(path) == 0) {
        const DWORD longChars = CallGetLongPathNameW(path, path, kPathChars);
        if (longChars == 0) {
            KX_LOG(60, L"GetLongPathName failed, return[%x]", GetLastError());
            return std::wstring();
        }
        if (longChars >= kPathChars) {
            KX_LOG(60, L"Long Path Name is out baffer");
            return std::wstring();
        }
        pathChars = wcsnlen(path, kPathChars - 1);
        path[pathChars] = L'\0';
    }
    const bool namesFolder =
        path[pathChars - 1] == L'\\' || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::size_t pathLastBackslash = std::wstring_view(path, pathChars).rfind(L'\\');

    // Room for 259 characters, the backslash that a folder may gain, and the terminator.
    wchar_t upper[kPathChars + 1];
    usltext::UpperCaseInto(path, pathChars, upper);
    std::size_t upperChars = pathChars;
    const std::wstring_view fromColon(upper + 1, upperChars - 1);
    for (std::wstring_view refused : kRefusedFolders) {
        if (StartsWith(fromColon, refused)) {
            KX_LOG(60, L"system32 or other (system) folder, return");
            return std::wstring();
        }
    }
    if (usersSuffix != nullptr && StartsWith(fromColon, usersSuffix)) {
        KX_LOG(60, L"system32 or other (system) folder, return");
        return std::wstring();
    }
    if (IsFolderOrBelow(fromColon, kUsersTempFolder)) {
        KX_LOG(60, L"%s", kWritableByUsersLine);
        return std::wstring();
    }
    std::size_t extraLevels = 0;
    for (const DepthPrefix& depth : kDepthPrefixes) {
        if (StartsWith(fromColon, depth.prefix)) {
            extraLevels = depth.extraLevels;
            break;
        }
    }
    if (upper[upperChars - 1] != L'\\') {
        if (upperChars >= kPathChars) {
            return std::wstring();
        }
        upper[upperChars++] = L'\\';
        upper[upperChars] = L'\0';
    }

    // The base: the first backslash, or the extraLevels-th backslash after it.
    const std::wstring_view copy(upper, upperChars);
    std::size_t base = copy.find(L'\\');
    for (std::size_t level = 0; level < extraLevels; ++level) {
        base = NextBackslash(copy, base);
    }
    if (base == kNone || base == upperChars - 1) {
        return std::wstring();
    }
    const std::size_t last = upperChars - 1;
    const std::size_t c1 = NextBackslash(copy, base);
    const std::size_t c2 = (c1 == last) ? kNone : NextBackslash(copy, c1);
    if (c2 != kNone && c2 != last) {
        // Deeper than the installed program's own folder: its folder is kept.
        return TrustedOnly(std::wstring(upper, c2 + 1));
    }
    if (c2 == last) {
        // The path has exactly extraLevels + 2 levels.
        if (namesFolder) {
            return TrustedOnly(std::wstring(upper, upperChars));
        }
        return TrustedOnly(FirstLevelChecked(upper, pathLastBackslash + 1, base));
    }
    // Exactly extraLevels + 1 levels.
    if (extraLevels > 0) {
        return std::wstring();
    }
    return TrustedOnly(
        FirstLevelChecked(upper, namesFolder ? upperChars : pathLastBackslash + 1, base));
}

void USLClass::MergeNewFolderToList(const std::wstring& folder, USLFolders& set) {
    auto position = set.lower_bound(folder);
    if (position != set.end() && *position == folder) {
        KX_LOG(60, L"%s has been in USL", folder.c_str());
        return;
    }
    // The set holds no nested folders: only the greatest folder below can enclose this one.
    if (position != set.begin()) {
        const std::wstring& below = *std::prev(position);
        if (StartsWith(folder, below)) {
            KX_LOG(60, L"%s will not be added to USL since it can be replaced by %s",
                   folder.c_str(), below.c_str());
            return;
        }
    }
    // The folders inside this one follow it in set order.
    while (position != set.end() && StartsWith(*position, folder)) {
        KX_LOG(40, L"%s will be removed from USL since %s can replace it", position->c_str(),
               folder.c_str());
        position = set.erase(position);
    }
    set.insert(position, folder);
    KX_LOG(40, L"Success add %s to USL", folder.c_str());
}

std::wstring USLClass::ReadNormalFolderValue(const wchar_t* subKey, const wchar_t* valueName,
                                             REGSAM access, const wchar_t* usersSuffix) {
    UniqueRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, subKey, access) != ERROR_SUCCESS) {
        return std::wstring();
    }
    // The value's type is not examined. One that does not fit, or that fills the buffer so
    // that no terminator remains, counts as absent.
    wchar_t value[kPathChars] = {};
    DWORD bytes = sizeof(value);
    if (RegQueryValueExW(key.Get(), valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                         &bytes) != ERROR_SUCCESS ||
        value[kPathChars - 1] != L'\0') {
        return std::wstring();
    }
    return TransformNormalFolder(usersSuffix, value, std::wcslen(value));
}

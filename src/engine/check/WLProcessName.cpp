/*
 * Copies what follows the last slash or backslash of a path into the caller's buffer, cut to 256
 * characters; with no path or no separator the buffer keeps its old contents.
 */
#include "engine/check/WLProcessName.h"

#include <cwchar>

#include "common/Log.h"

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
    std::wcsncpy(name, separator + 1, kProcessNameChars - 1);
    name[kProcessNameChars - 1] = L'\0';
}

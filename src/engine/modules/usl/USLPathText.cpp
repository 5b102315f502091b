/*
 * Text helpers for paths: upper-casing into a caller's buffer, finding a ".." component in one
 * pass, and testing a prefix, none of which allocates or keeps state.
 */
#include "engine/modules/usl/USLPathText.h"

#include <cwctype>

namespace usltext {

void UpperCaseInto(const wchar_t* text, std::size_t length, wchar_t* upper) {
    for (std::size_t i = 0; i < length; ++i) {
        upper[i] = static_cast<wchar_t>(std::towupper(text[i]));
    }
    upper[length] = L'\0';
}

bool HasParentComponent(std::wstring_view path) {
    // The characters of the current component so far, while they are all dots.
    std::size_t dots = 0;
    bool onlyDots = true;
    for (wchar_t c : path) {
        if (c == L'\\' || c == L'/') {
            if (onlyDots && dots == 2) {
                return true;
            }
            dots = 0;
            onlyDots = true;
        } else if (c == L'.') {
            ++dots;
        } else {
            onlyDots = false;
        }
    }
    // The last component has no separator after it, so "a\.." is decided here, while "..." counts
    // three dots and does not match.
    return onlyDots && dots == 2;
}

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace usltext

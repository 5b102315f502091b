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
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(L"\\/", start);
        if (end == std::wstring_view::npos) {
            end = path.size();
        }
        if (path.substr(start, end - start) == L"..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace usltext

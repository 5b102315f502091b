// Text steps shared by the installed-software module's normalisation and check.
#pragma once

#include <cstddef>
#include <string_view>

namespace usltext {

// `length` characters of `text` into `upper`, each converted by the standard wide upper-case
// conversion of the C runtime's locale; `upper` receives the terminator too (room for
// `length` + 1 characters).
void UpperCaseInto(const wchar_t* text, std::size_t length, wchar_t* upper);

// The path holds a ".." component (between separators, or at either end).
bool HasParentComponent(std::wstring_view path);

// `text` begins with `prefix`, compared by code units over the prefix's length only.
bool StartsWith(std::wstring_view text, std::wstring_view prefix);

}  // namespace usltext

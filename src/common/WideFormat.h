// Wide printf-style formatting with the Microsoft semantics that the module's formats
// assume: "%s" and "%ws" take wide strings, "%hd", "%03lu", "%#x" and "%p" as on Windows.
//
// mingw's C++ headers route swprintf and friends to a C99 implementation in which "%s" reads
// a narrow string and "%ws" is unknown, so everything formats through msvcrt's _vsnwprintf.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace kx {

// Formats into `buffer` (capacity in characters, at least 1). The result is always
// terminated; returns the number of characters written, or -1 when the text was cut.
int FormatWideV(wchar_t* buffer, std::size_t capacity, const wchar_t* format, va_list args);
int FormatWide(wchar_t* buffer, std::size_t capacity, const wchar_t* format, ...);

}  // namespace kx

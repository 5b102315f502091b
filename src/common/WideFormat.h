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

namespace kx {

// A formatted text of any length: in a local buffer when it fits, else on the heap.
class FormattedText {
public:
    FormattedText() = default;
    FormattedText(const FormattedText&) = delete;
    FormattedText& operator=(const FormattedText&) = delete;
    ~FormattedText() { delete[] m_heap; }

    // False when the format is invalid or no memory is left; a null format gives "".
    bool FormatV(const wchar_t* format, va_list args);
    bool Format(const wchar_t* format, ...);
    const wchar_t* Text() const { return m_text; }
    std::size_t Length() const { return m_length; }

private:
    static constexpr std::size_t kLocalChars = 1024;
    wchar_t m_local[kLocalChars] = {};
    wchar_t* m_heap = nullptr;
    const wchar_t* m_text = m_local;
    std::size_t m_length = 0;
};

}  // namespace kx

/*
 * Formats wide text through msvcrt in two layers. FormatWideV writes into a caller's buffer and
 * guarantees the terminator; FormattedText measures the text first, picks its local or a heap
 * buffer of sufficient size and then formats through FormatWideV.
 */
#include "common/WideFormat.h"

#include <cstdio>
#include <cwchar>
#include <new>

namespace kx {

int FormatWideV(wchar_t* buffer, std::size_t capacity, const wchar_t* format, va_list args) {
    if (buffer == nullptr || capacity == 0) {
        return -1;
    }
    if (format == nullptr) {
        buffer[0] = L'\0';
        return 0;
    }
    // With a capacity of 4, "abc" returns 3 and fits, while "abcd" returns 4 without a terminator
    // and is cut to "abc" with a result of -1.
    const int written = _vsnwprintf(buffer, capacity, format, args);
    if (written < 0 || static_cast<std::size_t>(written) >= capacity) {
        // Cut off (or exactly full, when msvcrt leaves no room for the terminator).
        buffer[capacity - 1] = L'\0';
        return -1;
    }
    buffer[written] = L'\0';
    return written;
}

int FormatWide(wchar_t* buffer, std::size_t capacity, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = FormatWideV(buffer, capacity, format, args);
    va_end(args);
    return result;
}

}  // namespace kx

namespace kx {

bool FormattedText::FormatV(const wchar_t* format, va_list args) {
    // Resetting first makes a failed call read as "" and never leaves m_text on a heap buffer
    // deleted below. The arguments must not point into this object's earlier text.
    m_text = m_local;
    m_length = 0;
    m_local[0] = L'\0';
    if (format == nullptr) {
        return true;
    }
    // Measuring consumes the argument list, so it works on a copy.
    va_list measure;
    va_copy(measure, args);
    const int length = _vscwprintf(format, measure);
    va_end(measure);
    if (length < 0) {
        return false;
    }
    wchar_t* buffer = m_local;
    const std::size_t capacity = static_cast<std::size_t>(length) + 1;
    // 1023 characters plus the terminator still fit locally; 1024 go to the heap.
    if (capacity > kLocalChars) {
        delete[] m_heap;
        m_heap = new (std::nothrow) wchar_t[capacity];
        if (m_heap == nullptr) {
            return false;
        }
        buffer = m_heap;
    }
    const int written = FormatWideV(buffer, capacity, format, args);
    if (written < 0) {
        return false;
    }
    m_text = buffer;
    m_length = static_cast<std::size_t>(written);
    return true;
}

bool FormattedText::Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const bool result = FormatV(format, args);
    va_end(args);
    return result;
}

}  // namespace kx

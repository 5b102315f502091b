#include "common/WideFormat.h"

#include <cstdio>
#include <cwchar>

namespace kx {

int FormatWideV(wchar_t* buffer, std::size_t capacity, const wchar_t* format, va_list args) {
    if (buffer == nullptr || capacity == 0) {
        return -1;
    }
    if (format == nullptr) {
        buffer[0] = L'\0';
        return 0;
    }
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

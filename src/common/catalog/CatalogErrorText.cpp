// The error text of the catalog operations.
#include "common/catalog/CatalogErrorText.h"

#include <cstdarg>

#include "common/WideFormat.h"

namespace catalog {

void AppendError(std::wstring& errorText, int line, const wchar_t* function, const wchar_t* file,
                 const wchar_t* format, ...) {
    wchar_t message[kMessageChars] = {};
    va_list args;
    va_start(args, format);
    // A message that does not fit is kept as far as it goes (the buffer stays terminated).
    kx::FormatWideV(message, kMessageChars, format, args);
    va_end(args);
    if (!errorText.empty()) {
        errorText += L';';
    }
    errorText += message;
    if (IsLogEnabled(20)) {
        ::Log(20, line, function, file, L"%s", message);
    }
}

}  // namespace catalog

// The error text of the catalog operations: a wide string owned by the caller, to which each
// failure appends its message, with a ";" between two messages. Every appended message is also
// logged at level 20 as a line of its own, under the operation that appended it.
//
//   KX_APPEND_CATALOG_ERROR(errorText, L"[Query catalog] There's no signer info.");
#pragma once

#include <string>

#include "common/Log.h"

namespace catalog {

// Characters of one formatted message, the terminator included; a longer one is cut there.
constexpr std::size_t kMessageChars = 512;

void AppendError(std::wstring& errorText, int line, const wchar_t* function, const wchar_t* file,
                 const wchar_t* format, ...);

}  // namespace catalog

#define KX_APPEND_CATALOG_ERROR(errorText, ...)                                              \
    do {                                                                                    \
        KX_DECLARE_FUNCTION_NAME(kxCatalogFunctionName_);                                    \
        ::catalog::AppendError((errorText), __LINE__, kxCatalogFunctionName_.text, KX_WIDE_FILE, \
                               __VA_ARGS__);                                                \
    } while (0)

namespace catalog {

// Runs a catalog operation so that nothing escapes it: an exception (no memory left) answers
// FALSE with a level-20 line naming `what` and `subject`.
template <typename Operation>
BOOL WithoutExceptions(const wchar_t* what, const std::wstring& subject,
                       Operation&& operation) noexcept {
    try {
        return operation();
    } catch (...) {
        KX_LOG(20, L"%s Stopped by an exception. Path = [%s]", what, subject.c_str());
        return FALSE;
    }
}

}  // namespace catalog

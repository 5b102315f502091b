/*
 * Looks for short-name components in one pass over the path, remembering the latest backslash so
 * that each `~` can be measured from the start of its own component.
 */
#include "common/PathForms.h"

std::atomic<GetLongPathNameFn> g_pfnGetLongPathNameW{&::GetLongPathNameW};

namespace {

constexpr std::size_t kMinShortComponent = 5;
constexpr std::size_t kMaxShortComponent = 8;

bool IsDecimalDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

}  // namespace

uint32_t IsLongFormPath(const wchar_t* path) {
    if (path == nullptr) {
        return 1;
    }
    const wchar_t* lastSeparator = nullptr;
    for (const wchar_t* p = path; *p != L'\0'; ++p) {
        if (*p == L'\\') {
            lastSeparator = p;
            continue;
        }
        if (*p != L'~' || lastSeparator == nullptr || !IsDecimalDigit(p[1])) {
            continue;
        }
        // Reading two ahead stays inside the string, because p[1] was a digit and so not the
        // terminator.
        const wchar_t after = p[2];
        if (after != L'\0' && after != L'.' && after != L'\\') {
            continue;
        }
        // From the character after the separator up to and including the digit.
        const std::size_t length = static_cast<std::size_t>(p + 2 - (lastSeparator + 1));
        // PROGRA~1 measures 8 and matches; AB~1 measures 4 and does not.
        if (length >= kMinShortComponent && length <= kMaxShortComponent) {
            return 0;
        }
    }
    return 1;
}

/*
 * Guards two Win32 lookups: a null argument yields null with ERROR_INVALID_PARAMETER as the last
 * error, so callers can log GetLastError() for every failure alike.
 */
#include "common/QuarnUtil.h"

namespace QuarnUtil {

HMODULE GetModuleHandleWithCheck(const wchar_t* moduleName) {
    // GetModuleHandleW would answer a null name with the handle of the program's own executable,
    // not with a failure.
    if (moduleName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return GetModuleHandleW(moduleName);
}

FARPROC GetProcAddressWithCheck(HMODULE module, const char* name) {
    if (module == nullptr || name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return GetProcAddress(module, name);
}

}  // namespace QuarnUtil

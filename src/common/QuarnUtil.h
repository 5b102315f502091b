// Lookups of loaded modules and their functions that accept null inputs.
#pragma once

#include <windows.h>

namespace QuarnUtil {

// GetModuleHandleW without loading: null when the module is not in the process.
HMODULE GetModuleHandleWithCheck(const wchar_t* moduleName);
// GetProcAddress on a module that may be null.
FARPROC GetProcAddressWithCheck(HMODULE module, const char* name);

}  // namespace QuarnUtil

// A stand-in for the system's sfc.dll, loaded in its place through a Wine DLL override (Wine's
// own SfcIsFileProtected protects no file). It protects the paths listed in the environment
// variable KX_PROTECTED_FILES, separated by ';' and compared without case; "*" protects every
// path.
#include <windows.h>

#include <string>

extern "C" BOOL WINAPI SfcIsFileProtected(HANDLE, LPCWSTR path) {
    if (path == nullptr) {
        return FALSE;
    }
    wchar_t listed[4096] = {};
    const DWORD length = GetEnvironmentVariableW(L"KX_PROTECTED_FILES", listed, 4096);
    if (length == 0 || length >= 4096) {
        return FALSE;
    }
    const std::wstring list(listed, length);
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(L';', start);
        if (end == std::wstring::npos) {
            end = list.size();
        }
        const std::wstring entry = list.substr(start, end - start);
        if (entry == L"*" || (!entry.empty() && lstrcmpiW(entry.c_str(), path) == 0)) {
            return TRUE;
        }
        start = end + 1;
    }
    return FALSE;
}

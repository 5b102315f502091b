// A stand-in for the system's sfc.dll, loaded in its place through a Wine DLL override (Wine's
// own SfcIsFileProtected protects no file). It protects the paths listed in the environment
// variable KX_PROTECTED_FILES, separated by ';' and compared without case; "*" protects every
// path. It also keeps what it was asked: StandInSfcAsked gives the number of calls so far and
// copies the last path asked about.
#include <windows.h>

#include <string>

namespace {

SRWLOCK g_askedLock = SRWLOCK_INIT;
DWORD g_calls = 0;
std::wstring g_lastPath;

bool IsListed(LPCWSTR path) {
    wchar_t listed[4096] = {};
    const DWORD length = GetEnvironmentVariableW(L"KX_PROTECTED_FILES", listed, 4096);
    if (length == 0 || length >= 4096) {
        return false;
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
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" BOOL WINAPI SfcIsFileProtected(HANDLE, LPCWSTR path) {
    AcquireSRWLockExclusive(&g_askedLock);
    ++g_calls;
    g_lastPath = path != nullptr ? path : L"";
    ReleaseSRWLockExclusive(&g_askedLock);
    return path != nullptr && IsListed(path) ? TRUE : FALSE;
}

// The number of calls so far; the last path asked about goes into `path` (`capacity`
// characters, terminated, cut when longer).
extern "C" DWORD WINAPI StandInSfcAsked(wchar_t* path, DWORD capacity) {
    AcquireSRWLockShared(&g_askedLock);
    const DWORD calls = g_calls;
    if (path != nullptr && capacity > 0) {
        const std::size_t chars = g_lastPath.size() < capacity ? g_lastPath.size() : capacity - 1;
        g_lastPath.copy(path, chars);
        path[chars] = L'\0';
    }
    ReleaseSRWLockShared(&g_askedLock);
    return calls;
}

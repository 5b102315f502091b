// The loader of the newer catalog functions.
#include "common/catalog/WintrustCatalogApi2.h"

#include <string>

namespace {

using LoadLibraryExWFn = HMODULE(WINAPI*)(LPCWSTR, HANDLE, DWORD);

// A looked-up function as the type it is documented with.
template <typename Function>
Function FunctionOf(FARPROC found) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(found));
}

constexpr DWORD kLoadFromSystem32 = 0x00000800;         // LOAD_LIBRARY_SEARCH_SYSTEM32
constexpr DWORD kLoadWithAlteredSearchPath = 0x00000008;  // LOAD_WITH_ALTERED_SEARCH_PATH
constexpr wchar_t kWintrust[] = L"wintrust.dll";
// A backslash, the name and the terminator fit in this many characters beyond the folder.
constexpr UINT kNameRoom = 14;

// The full path of wintrust.dll in the system folder, or empty when the folder cannot be read.
std::wstring SystemWintrustPath(const WintrustLoaderCalls& calls) {
    const UINT length = calls.getSystemDirectory(nullptr, 0);
    if (length == 0) {
        return std::wstring();
    }
    try {
        std::wstring path(length + kNameRoom, L'\0');
        const UINT written = calls.getSystemDirectory(&path[0], length + kNameRoom);
        if (written == 0 || written >= length + kNameRoom) {
            return std::wstring();
        }
        path.resize(written);
        path += L'\\';
        path += kWintrust;
        return path;
    } catch (...) {
        // No memory while the module loads: the older functions will do.
        return std::wstring();
    }
}

HMODULE LoadSystemWintrust(const WintrustLoaderCalls& calls, HMODULE kernel32) {
    const auto loadLibraryEx =
        FunctionOf<LoadLibraryExWFn>(calls.getProcAddress(kernel32, "LoadLibraryExW"));
    const FARPROC addDllDirectory = calls.getProcAddress(kernel32, "AddDllDirectory");
    if (loadLibraryEx != nullptr && addDllDirectory != nullptr) {
        return loadLibraryEx(kWintrust, nullptr, kLoadFromSystem32);
    }
    const std::wstring path = SystemWintrustPath(calls);
    if (path.empty()) {
        return nullptr;
    }
    return loadLibraryEx != nullptr ? loadLibraryEx(path.c_str(), nullptr, kLoadWithAlteredSearchPath)
                                    : calls.loadLibrary(path.c_str());
}

}  // namespace

WintrustCatalogApi2::WintrustCatalogApi2(const WintrustLoaderCalls& calls) {
    const HMODULE kernel32 = calls.getModuleHandle(L"kernel32");
    if (kernel32 == nullptr) {
        return;
    }
    m_hWintrust.Reset(LoadSystemWintrust(calls, kernel32));
    if (!m_hWintrust) {
        return;
    }
    fn_pCryptCATAdminCalcHashFromFileHandle2 = FunctionOf<CryptCATAdminCalcHashFromFileHandle2Fn>(
        calls.getProcAddress(m_hWintrust.Get(), "CryptCATAdminCalcHashFromFileHandle2"));
    fn_pCryptCATAdminAcquireContext2 = FunctionOf<CryptCATAdminAcquireContext2Fn>(
        calls.getProcAddress(m_hWintrust.Get(), "CryptCATAdminAcquireContext2"));
}

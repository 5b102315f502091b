// The verification records of WinVerifyTrust in their full size, and the settings with which
// the catalog operations verify a catalog file.
//
// mingw's WINTRUST_DATA is the old 80-byte form without pSignatureSettings; without the
// settings WinVerifyTrust reports no secondary signatures and verifies only the primary one.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstddef>
#include <string>

namespace wintrust {

constexpr DWORD kVerifySpecific = 0x00000001;          // WSS_VERIFY_SPECIFIC
constexpr DWORD kGetSecondarySigCount = 0x00000002;    // WSS_GET_SECONDARY_SIG_COUNT
constexpr DWORD kCacheOnlyUrlRetrieval = 0x00001000;   // WTD_CACHE_ONLY_URL_RETRIEVAL

// WINTRUST_SIGNATURE_SETTINGS.
struct SignatureSettings {
    DWORD cbStruct;
    DWORD dwIndex;
    DWORD dwFlags;
    DWORD cSecondarySigs;
    DWORD dwVerifiedSigIndex;
    const void* pCryptoPolicy;
};
static_assert(sizeof(SignatureSettings) == 32, "documented layout");
static_assert(offsetof(SignatureSettings, cSecondarySigs) == 12, "documented layout");
static_assert(offsetof(SignatureSettings, pCryptoPolicy) == 24, "documented layout");

// WINTRUST_DATA with its last field, pSignatureSettings.
struct Data {
    DWORD cbStruct;
    void* pPolicyCallbackData;
    void* pSIPClientData;
    DWORD dwUIChoice;
    DWORD fdwRevocationChecks;
    DWORD dwUnionChoice;
    WINTRUST_FILE_INFO* pFile;
    DWORD dwStateAction;
    HANDLE hWVTStateData;
    WCHAR* pwszURLReference;
    DWORD dwProvFlags;
    DWORD dwUIContext;
    SignatureSettings* pSignatureSettings;
};
static_assert(sizeof(Data) == 88, "documented layout");
static_assert(offsetof(Data, dwUnionChoice) == 32, "documented layout");
static_assert(offsetof(Data, pFile) == 40, "documented layout");
static_assert(offsetof(Data, hWVTStateData) == 56, "documented layout");
static_assert(offsetof(Data, dwProvFlags) == 72, "documented layout");
static_assert(offsetof(Data, pSignatureSettings) == 80, "documented layout");
static_assert(sizeof(WINTRUST_FILE_INFO) == 32, "documented layout");

// One file's verification as the catalog operations prepare it: no user interface,
// revocation of the whole chain from cached data only, the file by path, a fresh state, and
// the primary signature with the count of the secondary ones. Not copied or moved: `data`
// points into the object itself.
class Verification {
public:
    explicit Verification(std::wstring filePath);
    Verification(const Verification&) = delete;
    Verification& operator=(const Verification&) = delete;

    std::wstring path;
    WINTRUST_FILE_INFO fileInfo{};
    SignatureSettings settings{};
    Data data{};
};

// Every WinVerifyTrust of the catalog operations: no window, generic verify V2.
LONG VerifyTrust(Data& data);

}  // namespace wintrust

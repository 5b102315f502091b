// The verification records of the catalog operations.
#include "common/catalog/WintrustVerification.h"

#include <softpub.h>

#include <utility>

#include "common/catalog/CatalogSystemCalls.h"

namespace wintrust {

// Member order matters: path is declared before fileInfo and data, so its buffer exists before the
// records take pointers to it. Changing path afterwards can leave pcwszFilePath pointing at freed
// memory.
Verification::Verification(std::wstring filePath) : path(std::move(filePath)) {
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = path.c_str();
    settings.cbStruct = sizeof(settings);
    settings.dwFlags = kVerifySpecific | kGetSecondarySigCount;
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    // WinVerifyTrust keeps its state in hWVTStateData after this action; a later call with
    // WTD_STATEACTION_CLOSE has to release it.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = kCacheOnlyUrlRetrieval;
    data.pSignatureSettings = &settings;
}

LONG VerifyTrust(Data& data) {
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    return g_catalogSystemCalls.winVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action,
                                               &data);
}

}  // namespace wintrust

// The module's root folder, below which the pattern manager finds its folders.
#include "common/Log.h"
#include "engine/operations/kestrum.h"
#include "engine/patternmgr/PatternFolders.h"

WLStatus KXWLIST_SetRootFolder(const wchar_t* rootFolder) {
    if (setRootPath(rootFolder) != 0) {
        KX_LOG(40, L"Success KXWLIST_SetRootFolder");
        return wlstatus::kSuccess;
    }
    KX_LOG(40, L"Fail KXWLIST_SetRootFolder");
    return wlstatus::kEngineFailure;
}

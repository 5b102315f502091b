/*
 * Lets the calling thread take on the user of another process, and tests whether a file can be
 * opened. The impersonation is a chain of process, token, duplicate and thread; a step that fails
 * logs its error and returns FALSE, and the owners close what was opened so far.
 */
#include "common/CommonUtility.h"

#include "common/Log.h"
#include "common/PerfTimingScope.h"
#include "common/UniqueHandle.h"

BOOL ImpersonateAsProcess(uint32_t processId) {
    PerfTimingScope timing(1, 82, 83);

    UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
    if (!process) {
        KX_LOG(20, L"OpenProcess() failed, GetLastError() = %d", static_cast<int>(GetLastError()));
        return FALSE;
    }
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(process.Get(), TOKEN_DUPLICATE, &rawToken)) {
        KX_LOG(20, L"OpenProcessToken() failed, GetLastError() = %d",
               static_cast<int>(GetLastError()));
        return FALSE;
    }
    UniqueHandle token(rawToken);
    HANDLE rawDuplicate = nullptr;
    // The token was opened with the right to duplicate and nothing more, so it cannot be
    // impersonated directly; the duplicate is an impersonation token that can.
    if (!DuplicateToken(token.Get(), SecurityImpersonation, &rawDuplicate)) {
        KX_LOG(20, L"DuplicateToken() failed, GetLastError() = %d",
               static_cast<int>(GetLastError()));
        return FALSE;
    }
    UniqueHandle duplicate(rawDuplicate);
    if (!ImpersonateLoggedOnUser(duplicate.Get())) {
        KX_LOG(20, L"ImpersonateLoggedOnUser() failed, GetLastError() = %d",
               static_cast<int>(GetLastError()));
        return FALSE;
    }
    KX_LOG(40, L"Impersonate Succeed.");
    return TRUE;
    // The duplicate, the process token and the process handle close here, in that order.
}

BOOL IsFileExist(const wchar_t* path) {
    PerfTimingScope timing(1, 60, 61);
    if (path == nullptr) {
        return FALSE;
    }
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened, which is why it counts as
    // absent.
    UniqueHandle file(CreateFileW(path, FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    return file ? TRUE : FALSE;
}

// The file-check and signer-name commands. This build carries no check engine yet: each
// handler says so and answers 0xE0210001 without touching the caller's buffers.
#include "common/Log.h"
#include "engine/api/CWListAPI.h"

WLStatus CWListAPI::_CmdCheckFileByPid(const void*, uint64_t, void*, uint64_t*) {
    KX_LOG(20, L"file check by process id is not available in this build");
    return wlstatus::kEngineFailure;
}

WLStatus CWListAPI::_CmdCheckFileByFullPath(const void*, uint64_t, void*, uint64_t*) {
    KX_LOG(20, L"file check by full path is not available in this build");
    return wlstatus::kEngineFailure;
}

WLStatus CWListAPI::_CmdGetFileIssuer(const void*, uint64_t, void*, uint64_t*) {
    KX_LOG(20, L"signer name of a file is not available in this build");
    return wlstatus::kEngineFailure;
}

WLStatus CWListAPI::_CmdCheckFileByPidEx(const void*, uint64_t, void*, uint64_t*) {
    KX_LOG(20, L"extended file check by process id is not available in this build");
    return wlstatus::kEngineFailure;
}

WLStatus CWListAPI::_CmdCheckFileByFullPathEx(const void*, uint64_t, void*, uint64_t*) {
    KX_LOG(20, L"extended file check by full path is not available in this build");
    return wlstatus::kEngineFailure;
}

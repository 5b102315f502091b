// Small engine utilities of the command interface.
#pragma once

#include <cstdint>
#include <string>

#include "common/WLStatus.h"

struct FileStatQueryRequest;
struct FileStatQueryResult;
struct SignerInfoList;

class WLEngineHelper {
public:
    // The folder of this module's own file, with its trailing separator.
    static WLStatus QJ_HelpGetRootFolderPath(std::wstring& root);
    // The "ResourceCompanyName" setting: 1 when the key opens without the value; empty when the
    // key cannot be opened.
    static bool QJ_HelpGetResourceCompanyName(uint32_t& value);
    // The "ImpersonateToUser" setting (0 when absent), read once the key could be opened;
    // writes 4 to `size`. Always 0x20000000.
    static WLStatus QJ_HelpGetImpersonateToUser(uint32_t* value, uint64_t* size);

    // The host's size and digests of a file (0x23200004): 0x20000000; 0xE0210008 when the
    // host reports the file too large; 0xE0000001 otherwise.
    static WLStatus QJ_HelpQueryFileStatEx(const FileStatQueryRequest* request,
                                           FileStatQueryResult* result);
    // The host's signers of a file (0x23200025), asking again with the room the host wants,
    // three calls at most. `hostStatus` receives the last raw host status.
    static WLStatus QJ_HelpQuerySignInfoByPath(const wchar_t* path, uint32_t bCreateFileWOplock,
                                               SignerInfoList* out, uint32_t* hostStatus);
};

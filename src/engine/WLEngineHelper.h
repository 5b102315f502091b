// Small engine utilities of the command interface.
#pragma once

#include <cstdint>
#include <string>

#include "common/WLStatus.h"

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
};

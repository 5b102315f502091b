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
};

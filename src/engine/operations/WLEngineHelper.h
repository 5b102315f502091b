// Small engine utilities of the command interface: the module's root folder and two settings
// of the module's registry key. (The file-state front's host queries belong to the same
// family: filestat/WLEngineHelperFileStat.h.)
#pragma once

#include <cstdint>
#include <string>

#include "common/WLStatus.h"

namespace WLEngineHelper {

// The folder of this module's own file (not the host program's), with its trailing
// separator. 0xE0000001 when the module's path cannot be read whole or has no separator;
// `root` is then unchanged.
WLStatus QJ_HelpGetRootFolderPath(std::wstring& root);
// The "ResourceCompanyName" setting: 1 when the key opens without the value; false (and
// `value` unchanged) when the key cannot be opened.
bool QJ_HelpGetResourceCompanyName(uint32_t& value);
// The "ImpersonateToUser" setting (0 when absent), read once the key could be opened;
// writes 4 to `size`. Always 0x20000000.
WLStatus QJ_HelpGetImpersonateToUser(uint32_t* value, uint64_t* size);

}  // namespace WLEngineHelper

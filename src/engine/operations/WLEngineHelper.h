// Small engine utilities of the command interface: the module's root folder and two settings
// of the module's registry key. (The file-state front's host queries belong to the same
// family: filestat/WLEngineHelperFileStat.h.)
#pragma once

#include <cstdint>
#include <string>

#include "common/PyrxHostRecords.h"
#include "common/WLStatus.h"
#include "engine/check/ImpersonateToUser.h"

namespace WLEngineHelper {

// The folder of this module's own file (not the host program's), with its trailing
// separator. 0xE0000001 when the module's path cannot be read whole or has no separator;
// `root` is then unchanged.
WLStatus QJ_HelpGetRootFolderPath(std::wstring& root);
// The "ResourceCompanyName" setting: 1 when the key opens without the value; false (and
// `value` unchanged) when the key cannot be opened.
bool QJ_HelpGetResourceCompanyName(uint32_t& value);
// The host's answer about one process (image path and size, digests, name as the query's mask
// asks) on an interface of its own. 0xE0000009 for the name asked with a non-zero flag,
// 0xE0000001 without an interface, else the status of the queries. `imagePathChars`, when
// given, receives the length of the image path the host answered (ProcInfo holds 259).
WLStatus QJ_HelpProcInfoQuery(const ProcInfoQuery* query, ProcInfo* info,
                              uint32_t* imagePathChars = nullptr);

}  // namespace WLEngineHelper

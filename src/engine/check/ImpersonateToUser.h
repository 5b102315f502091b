// The "ImpersonateToUser" setting of the module's registry key: whether a check that cannot
// open a file is repeated as the process that uses it. Read by the ordered check and by the
// check commands.
#pragma once

#include <cstdint>

#include "common/WLStatus.h"

namespace WLEngineHelper {

// The "ImpersonateToUser" setting (0 when absent), read once the key could be opened;
// writes 4 to `size`. Always 0x20000000.
WLStatus QJ_HelpGetImpersonateToUser(uint32_t* value, uint64_t* size);

}  // namespace WLEngineHelper

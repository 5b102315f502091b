// The good-company pattern manager: which good-company pattern files load, and what the module
// holds afterwards. Each run builds what it loads aside and puts it into the modules whole.
#pragma once

#include <cstdint>

#include "common/WLStatus.h"

// The manager's two modes (enumLoadPtnTiming).
constexpr uint32_t kLoadPatternInitial = 0;
constexpr uint32_t kLoadPatternForUpdate = 1;

// One run on the calling thread. 0xE02100C0 when GCL or AFI is not initialised; otherwise the
// run's status (stMgrRet). The good-company list starts every run from the built-in companies,
// and the host's stored GCL, RCL and DSV answers of all files are cleared.
WLStatus KXWLIST_GCL_LoadPatternMgr(uint32_t enumLoadPtnTiming, uint32_t dwIsForceUpdatePattern);

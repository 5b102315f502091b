// Engine internals shared by the engine operations.
#pragma once

#include <cstdint>

#include "common/WLStatus.h"

// The pattern manager's two modes.
constexpr uint32_t kLoadPatternInitial = 0;
constexpr uint32_t kLoadPatternForUpdate = 1;
WLStatus KXWLIST_GCL_LoadPatternMgr(uint32_t enumLoadPtnTiming, uint32_t dwIsForceUpdatePattern);

// The allowed-list performance counter sets, started with the engine and stopped with it.
void StartAllowListCounterSets();
void StopAllowListCounterSets();

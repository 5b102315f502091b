// Engine internals shared by the engine operations.
#pragma once

#include <cstdint>

#include "common/WLStatus.h"

// The pattern manager (KXWLIST_GCL_LoadPatternMgr and its two modes).
#include "engine/patternmgr/GCLPatternManager.h"

// The allowed-list performance counter sets, started with the engine and stopped with it.
void StartAllowListCounterSets();
void StopAllowListCounterSets();

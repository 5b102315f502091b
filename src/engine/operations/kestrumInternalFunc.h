// Engine internals shared by the engine operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/WLStatus.h"

// The file name part of an image path, into `name` (257 characters with the terminator).
constexpr std::size_t kProcessNameChars = 257;
void getWLProcessName(const wchar_t* imagePath, wchar_t* name);

// The pattern manager (KXWLIST_GCL_LoadPatternMgr and its two modes).
#include "engine/patternmgr/GCLPatternManager.h"

// The allowed-list performance counter sets, started with the engine and stopped with it.
void StartAllowListCounterSets();
void StopAllowListCounterSets();

// Engine internals shared by the engine operations.
#pragma once

#include <cstdint>

#include "common/WLStatus.h"

// Root folders: the root followed by patterns\, update\ and cache\; empty until set.
constexpr std::size_t kRootFolderChars = 301;
extern wchar_t g_wszPatternDir[kRootFolderChars];
extern wchar_t g_wszPatternUpdateDir[kRootFolderChars];
extern wchar_t g_wszCacheDir[kRootFolderChars];

// Fills the three root folders: 1 done, 0 refused (too long).
uint32_t setRootPath(const wchar_t* root);

// The file name part of an image path, into `name` (257 characters with the terminator).
constexpr std::size_t kProcessNameChars = 257;
void getWLProcessName(const wchar_t* imagePath, wchar_t* name);

// The pattern manager's two modes.
constexpr uint32_t kLoadPatternInitial = 0;
constexpr uint32_t kLoadPatternForUpdate = 1;
WLStatus KXWLIST_GCL_LoadPatternMgr(uint32_t enumLoadPtnTiming, uint32_t dwIsForceUpdatePattern);

// The allowed-list performance counter sets, started with the engine and stopped with it.
void StartAllowListCounterSets();
void StopAllowListCounterSets();

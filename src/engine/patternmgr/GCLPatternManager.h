// The good-company pattern manager: which good-company pattern files load, the update of the
// patterns folder from the update folder, and what the modules hold afterwards.
//
// A run handles KxGOGCL.ptn, Kestrum.ptn and KXLOGCL.ptn in that order, as g_dwGCLPtnLoadCfg
// enables them, into lists built aside from the built-in companies, and puts them into the
// modules whole when it ends (GCLPatternRun.h): checks meanwhile answer from the lists of the
// previous run. Every run first puts the replaceable pattern files in order after whatever an
// earlier run left (RecoverPatternReplacements), and clears the host's stored list answers
// only once it has left the run lock. Runs are serialised with each other, with GCL's
// de-initialisation and with the setting of the root folder by the pattern run lock
// (PatternRunLock.h); an initial run from GCLClass::initialize holds the GCL base lock around
// it. Every log line at level 40 under the name of the operation.
#pragma once

#include <cstdint>

#include "common/WLStatus.h"

// The manager's two modes (enumLoadPtnTiming).
constexpr uint32_t kLoadPatternInitial = 0;
constexpr uint32_t kLoadPatternForUpdate = 1;

// One run on the calling thread (stMgrRet): 0xE02100C0 when GCL or AFI is not initialised;
// an initial run 0x20000000 whatever its loads gave (the load flags record what loaded); an
// update run 0x20000000 unless the OEM VU candidate was refused after an initial OEM VU load
// had succeeded (0xE02100C5) or, after an initial global load had succeeded, the global
// step's status. 0xE000000D when memory ran out (the modules keep what they held).
WLStatus KXWLIST_GCL_LoadPatternMgr(uint32_t enumLoadPtnTiming, uint32_t dwIsForceUpdatePattern);

// Engine slot 17: one pattern file (null or empty: the global pattern with its update) into
// the lists as they stand, put into the modules when it ends. The statuses of the manager's
// failure table.
WLStatus KXWLIST_GCL_LoadPattern(const wchar_t* patternPath, uint32_t force, uint32_t checkCatalog);

/*
 * Starts and stops the two global performance counter objects as a pair, g_WLPerfTime first.
 */
#include "engine/operations/kestrumInternalFunc.h"

#include "common/Log.h"
#include "common/WLPerfMgr.h"

void StartAllowListCounterSets() {
    g_WLPerfTime.Init();
    g_WLPerfEntry.Init();
}

void StopAllowListCounterSets() {
    g_WLPerfTime.Deinit();
    g_WLPerfEntry.Deinit();
}

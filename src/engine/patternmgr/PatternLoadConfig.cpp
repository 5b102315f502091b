/*
 * Holds the process-wide load setting and refreshes it from the registry. A number read there is
 * stored only after the range check, so concurrent readers never see a rejected one.
 */
#include "engine/patternmgr/PatternLoadConfig.h"

#include "common/Log.h"
#include "common/RegistryKey.h"

std::atomic<uint32_t> g_dwGCLPtnLoadCfg{gclloadcfg::kAll};

void ReadPatternLoadConfig() {
    constexpr const wchar_t* kManagerName = L"KXWLIST_GCL_LoadPatternMgr";
    UniqueRegKey key;
    const LONG opened = key.Open(HKEY_LOCAL_MACHINE, kWLRegistryKey, KEY_READ);
    if (opened != ERROR_SUCCESS) {
        // RegOpenKeyExW reports its error as its result and leaves the thread's last error.
        KX_LOG_AS(kManagerName, 40,
                  L"RegOpenKeyExW fail! Use default load all pattern setting, Getlasterror = %d",
                  opened);
        g_dwGCLPtnLoadCfg = gclloadcfg::kAll;
        return;
    }
    uint32_t value = 0;
    if (key.QueryDword(kGCLLoadCfgValueName, value) != ERROR_SUCCESS) {
        return;
    }
    // One comparison is enough because the three flag bits fill 0 to 7: 5 selects flags 1 and 4,
    // and 0 is accepted as no flag at all.
    if (value > gclloadcfg::kAll) {
        KX_LOG_AS(kManagerName, 40,
                  L"g_dwGCLPtnLoadCfg = %d, It's invalid config setting! Use default load all "
                  L"pattern setting",
                  value);
        value = gclloadcfg::kAll;
    }
    g_dwGCLPtnLoadCfg = value;
}

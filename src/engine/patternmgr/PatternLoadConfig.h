// Which pattern files the good-company pattern manager loads: a process-wide word, 7 (all) at
// load, read from the "GCLLoadCfg" registry value at every initial pattern run. Written and read
// without a lock: a single word.
#pragma once

#include <atomic>
#include <cstdint>

namespace gclloadcfg {
constexpr uint32_t GCL_GLOBAL_PATTERN_ENABLE = 1;     // Kestrum.ptn; also: keep negative answers
constexpr uint32_t GCL_OEM_VU_PATTERN_ENABLE = 2;     // KxGOGCL.ptn
constexpr uint32_t GCL_OEM_LOCAL_PATTERN_ENABLE = 4;  // KXLOGCL.ptn
constexpr uint32_t kAll = 7;
}  // namespace gclloadcfg

extern std::atomic<uint32_t> g_dwGCLPtnLoadCfg;

// The registry value (a REG_DWORD under the WL key) that the next initial run reads.
constexpr const wchar_t* kGCLLoadCfgValueName = L"GCLLoadCfg";

// The initial run's read of "GCLLoadCfg" (HKLM\SOFTWARE\Zentrova\WL), logged under the
// pattern manager's name: a key that cannot be opened gives 7; a 4-byte REG_DWORD above 7 gives
// 7 (logged as invalid) and any other such number is taken; a value that cannot be read keeps
// the setting in force.
void ReadPatternLoadConfig();

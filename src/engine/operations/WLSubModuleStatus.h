// The numbers of the module switches (WLModuleId) and the status array that engine
// initialisation, de-initialisation and pattern update fill (WLSubModuleStatus): one home for
// both vocabularies, shared by the engine operations and the command interface that logs them.
#pragma once

#include <cstddef>
#include <cstdint>

// The module numbers of KXWLIST_SetModuleEnable and KXWLIST_GetModuleEnable. Any other number
// is refused; EFL has none.
enum WLModuleId : uint32_t {
    kModuleWithoutSwitch = 1,  // has flag ids of its own but names no module: refused
    kModuleNFC = 2,
    kModuleGCL = 3,
    kModuleWFP = 4,
    kModuleRCL = 5,
    kModuleUSL = 6,
    kModuleDSV = 7,            // the signature policies' switch, kept inside the GCL module
    kModuleAFI = 8,
};

// u32[5]; entry 0 is never written, entries 1 to 4 report the submodules.
struct WLSubModuleStatus {
    uint32_t entry[5];
};

namespace wlsubmodule {

// The entries written.
constexpr std::size_t kEntryHash = 1;    // the hash object; in a pattern update, the update
constexpr std::size_t kEntrySecond = 2;  // 7 in initialisation and de-initialisation
constexpr std::size_t kEntryNFC = 3;
constexpr std::size_t kEntryGCL = 4;
// The entries the command interface logs, as "WhiteListSubModule[0]" to "[3]".
constexpr std::size_t kFirstLoggedEntry = 1;
constexpr std::size_t kLoggedEntries = 4;

// The values an entry holds.
constexpr uint32_t kInitFailed = 0;          // not initialised (also entry 1 before its step)
constexpr uint32_t kDeinitFailed = 1;        // not de-initialised (also entry 1 before its step)
constexpr uint32_t kInitialised = 3;
constexpr uint32_t kDeinitialised = 4;       // done, or nothing to do
constexpr uint32_t kNotRun = 7;
constexpr uint32_t kPatternLoaded = 8;       // entry 4; entry 2 while an update runs
constexpr uint32_t kPatternLoadFailed = 9;   // entry 4
constexpr uint32_t kUpdateDone = 9;          // entry 1 after a successful update
constexpr uint32_t kUpdateStarted = 10;      // entry 1 while an update runs

}  // namespace wlsubmodule

// The base of every check module: the initialised flag, the lock that serialises the
// module's initialisation and de-initialisation, and the module's enable switch.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/CriticalSection.h"
#include "common/WLStatus.h"

class WLBasicPlugIn {
public:
    WLBasicPlugIn() = default;
    virtual ~WLBasicPlugIn() = default;
    WLBasicPlugIn(const WLBasicPlugIn&) = delete;
    WLBasicPlugIn& operator=(const WLBasicPlugIn&) = delete;

    // 1 in the base: a module without its own initialisation is not started by it.
    virtual WLStatus init() { return 1; }
    virtual WLStatus deinit() { return 1; }
    virtual WLStatus reserved() { return wlstatus::kSuccess; }

    bool IsInitialised() const { return initialised.load() != 0; }

    // 0 or 1. Read without the lock by the checks.
    std::atomic<uint32_t> initialised{0};
    CriticalSection baseLock;
    // The caller's value, stored unchanged; 1 at construction.
    std::atomic<uint32_t> enabled{1};
};

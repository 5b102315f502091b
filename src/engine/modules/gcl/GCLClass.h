// The good-company module. It also keeps the switch of the signature policies.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/CriticalSection.h"
#include "engine/modules/WLBasicPlugIn.h"

class GCLClass : public WLBasicPlugIn {
public:
    WLStatus initialize();
    WLStatus deinitialize();

    // The DSV switch (module 7), stored unchanged; 1 at construction.
    std::atomic<uint32_t> dsvEnabled{1};

    // The good-company list lock. It also guards the resource-company map of RCL, and lives as
    // long as the module.
    CriticalSection& ListLock() { return m_listLock; }

private:
    CriticalSection m_listLock;
};

// The installed-software folders module.
#pragma once

#include <cstdint>

#include "engine/modules/WLBasicPlugIn.h"

class USLClass : public WLBasicPlugIn {
public:
    // Stops the enumeration workers: 0xE0210001 when the module is not initialised.
    WLStatus stopWorkingThreads();
    // Both folder lists have been read.
    bool IsReady() const;
    // 1 when the path lies under a folder of a list that has been read, else 0.
    uint32_t checkOnUSL(const wchar_t* path) const;
};

// The installed-software folders module.
#pragma once

#include "engine/modules/WLBasicPlugIn.h"

class USLClass : public WLBasicPlugIn {
public:
    // Stops the enumeration workers: 0xE0210001 when the module is not initialised.
    WLStatus stopWorkingThreads();
    // Both folder lists have been read.
    bool IsReady() const;
};

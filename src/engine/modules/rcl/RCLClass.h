// The resource-company module.
#pragma once

#include "engine/modules/WLBasicPlugIn.h"

class RCLClass : public WLBasicPlugIn {
public:
    WLStatus deinitialize();
};

// The resource-company module.
#pragma once

#include "engine/WLBasicPlugIn.h"

class RCLClass : public WLBasicPlugIn {
public:
    WLStatus deinitialize();
};

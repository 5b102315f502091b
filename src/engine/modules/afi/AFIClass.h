// The policy-group module.
#pragma once

#include "engine/modules/WLBasicPlugIn.h"

class AFIClass : public WLBasicPlugIn {
};

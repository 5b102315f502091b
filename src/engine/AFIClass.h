// The policy-group module.
#pragma once

#include "engine/WLBasicPlugIn.h"

class AFIClass : public WLBasicPlugIn {
};

// The essential-file module.
#pragma once

#include "engine/modules/WLBasicPlugIn.h"

class EFLClass : public WLBasicPlugIn {
};

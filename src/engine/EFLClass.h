// The essential-file module.
#pragma once

#include "engine/WLBasicPlugIn.h"

class EFLClass : public WLBasicPlugIn {
};

// The file-protection module.
#pragma once

#include "engine/WLBasicPlugIn.h"

class CWLPlugInWFP : public WLBasicPlugIn {
};

// The file-protection module.
#pragma once

#include "engine/modules/WLBasicPlugIn.h"

class CWLPlugInWFP : public WLBasicPlugIn {
};

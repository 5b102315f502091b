// The reference host's interface handle: one object per successful query, freed when given
// back.
#pragma once

#include <cstdint>

#include "common/PyrxTypes.h"

struct PyrxInterfaceData {
    uint32_t module;
    uint32_t subModule;
};

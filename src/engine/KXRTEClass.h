// The NFC module's slot for the host's file-rating function.
#pragma once

#include "common/PyrxTypes.h"

// The rating function the host registered under id 33, or null.
KXRTERateFileFn GetRegisteredRatingFunction();

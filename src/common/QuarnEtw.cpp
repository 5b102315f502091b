#include "common/QuarnEtw.h"

void QuarnEtw::Initialize() {}

void QuarnEtw::Deinitialize() {}

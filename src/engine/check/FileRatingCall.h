// The call of the host's file-rating function, shared by the NFC step of the ordered check and
// the legacy check.
#pragma once

#include <cstdint>

#include "common/PyrxHostRecords.h"

class KXRTEClass;

// Calls the rating function with g_CallbackTableLock held for reading, so that the host's
// unregistering (and the module's de-initialisation) waits until the rating has returned;
// "KXRTEObject.KXRTERateFile() ret=[0x%x]" is logged under `function`, and `beforeCall` (when
// given) just before the call, still under the lock. False, with nothing called or logged,
// when no rating function is registered.
bool RateUnderTableLock(const wchar_t* function, const KXRTEClass& nfc,
                        KXRTERateFileParams request, uint32_t& rating,
                        const wchar_t* beforeCall = nullptr);

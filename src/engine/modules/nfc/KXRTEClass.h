// The NFC module: trusts the host's file-rating function.
#pragma once

#include <atomic>

#include "common/PyrxTypes.h"
#include "engine/modules/WLBasicPlugIn.h"

class KXRTEClass : public WLBasicPlugIn {
public:
    void SetRatingFunction(KXRTERateFileFn function) { m_pfnRateFile.store(function); }
    KXRTERateFileFn RatingFunction() const { return m_pfnRateFile.load(); }

private:
    // Written under the callback table's write lock, read under its read lock.
    std::atomic<KXRTERateFileFn> m_pfnRateFile{nullptr};
};

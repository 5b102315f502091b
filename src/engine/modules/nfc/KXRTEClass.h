// The NFC module: trusts the host's file-rating function (callback id 33).
//
// Locks: the base lock serialises init and deinit; the rating-function slot is written under
// g_CallbackTableLock held for writing (by the host callback table, and by deinit inside its
// base lock) and read and called under it held for reading, so that clearing the slot waits
// for every running rating.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/PyrxTypes.h"
#include "common/WLStatus.h"
#include "engine/modules/WLBasicPlugIn.h"

// What the module makes of one rating of the host's file-rating function.
struct KXRTERatingOutcome {
    bool writesResult;      // the rating gives a resultCode
    uint32_t resultCode;
    bool isVerdict;         // normal or malicious: the step ends at once
    const wchar_t* text;    // the log line; takes the rating as its one argument where it shows it
};

class KXRTEClass : public WLBasicPlugIn {
public:
    // The ratings the function answers.
    static constexpr uint32_t kRatingNormal = 1;
    static constexpr uint32_t kRatingMalicious = 2;
    static constexpr uint32_t kRatingUndetermined = 0xFFFFFFFF;

    // 0x20000000 once started; 0xE0210001 (and not started) while no rating function has been
    // registered.
    WLStatus init() override;
    // Clears the rating-function slot and stops the module: 0xE0210001 when not started.
    WLStatus deinit() override;

    // Called with g_CallbackTableLock held for writing.
    void SetRatingFunction(KXRTERateFileFn function) { m_pfnRateFile.store(function); }
    // Read with g_CallbackTableLock held for reading when the function is to be called.
    KXRTERateFileFn RatingFunction() const { return m_pfnRateFile.load(); }

    static KXRTERatingOutcome MapRating(uint32_t rating);

private:
    std::atomic<KXRTERateFileFn> m_pfnRateFile{nullptr};
};

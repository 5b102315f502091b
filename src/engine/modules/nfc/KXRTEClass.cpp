/*
 * Starts and stops the rating module and turns the host's ratings into outcomes. A start depends
 * on a rating function being registered first, and a stop clears that registration, so a restart
 * needs a new one. MapRating is a pure mapping that touches neither the locks nor the slot.
 */
#include "engine/modules/nfc/KXRTEClass.h"

#include "common/RecursiveRWLock.h"

WLStatus KXRTEClass::init() {
    CriticalSectionGuard guard(baseLock);
    if (!IsInitialised()) {
        // Only tested for null here, not called, so the callback table lock is not needed.
        if (RatingFunction() == nullptr) {
            return wlstatus::kEngineFailure;
        }
        initialised = 1;
    }
    return wlstatus::kSuccess;
}

WLStatus KXRTEClass::deinit() {
    CriticalSectionGuard guard(baseLock);
    if (!IsInitialised()) {
        return wlstatus::kEngineFailure;
    }
    {
        WriteLockGuard table(g_CallbackTableLock);
        m_pfnRateFile.store(nullptr);
    }
    initialised = 0;
    return wlstatus::kSuccess;
}

KXRTERatingOutcome KXRTEClass::MapRating(uint32_t rating) {
    // The host's error ratings become result codes 10003 to 10009; they decide nothing.
    switch (rating) {
    // The result code is not the rating: normal, rated 1, gives 1, but malicious, rated 2, gives
    // 0.
    case kRatingNormal: return {true, 1, true, L"NFC Matched, normal "};
    case kRatingMalicious: return {true, 0, true, L"NFC Matched, malicious "};
    case 0xE0000002: return {true, 10003, false, L"NFC return invalid AC code "};
    case wlstatus::kRatingClientError: return {true, 10004, false, L"NFC return  Client error "};
    case wlstatus::kRatingConnectionError:
        return {true, 10005, false, L"NFC return connection error"};
    case 0xE0000006: return {true, 10006, false, L"NFC return proxy error "};
    case 0xE0000007: return {true, 10007, false, L"NFC return response error "};
    case 0xE0000008: return {true, 10008, false, L"NFC return server error "};
    case wlstatus::kRatingTimeOut: return {true, 10009, false, L"NFC time out %d"};
    // Like the default, this writes no result code and leaves the step undecided; only the log
    // text differs.
    case kRatingUndetermined: return {false, 0, false, L"NFC return KXRQ_FR_UNKNOWN (0x%x)"};
    default: return {false, 0, false, L"NFC Unmatched "};
    }
}

#include "engine/results/WhiteListResult.h"

#include <cstring>

#include "common/Log.h"

void WhiteListResultEntries::Add(uint32_t checkCode, uint32_t resultCode) {
    if (!_IsWantedEntry(checkCode, resultCode) || count >= kMaxWhiteListResultEntries) {
        return;
    }
    entries[count++] = WhiteListResultEntry{checkCode, resultCode};
}

void WhiteListResultEntries::RemoveLast() {
    if (count == 0) {
        return;
    }
    entries[--count] = WhiteListResultEntry{0, 0};
}

bool WhiteListResultEntries::_IsWantedEntry(uint32_t checkCode, uint32_t resultCode) {
    // Only an allowing rating is kept: any other rating is asked again next time.
    constexpr uint32_t kAllowingRating = 1;
    if (checkCode == wlcheck::kNFC && resultCode != kAllowingRating) {
        KX_LOG(40, L"Does not save NFC resultCode(%u)", resultCode);
        return false;
    }
    return true;
}

uint32_t WhiteListResultCache::Query(uint32_t bit, WLResultStructEx* result) const {
    const auto found = results.find(bit);
    if (found == results.end()) {
        KX_LOG(40, L"The result of %s is not in cache, file path: %s", CheckCodeName(bit),
               filePath.c_str());
        return kNotHeld;
    }
    if (result != nullptr) {
        result->resultCode = found->second;
    }
    KX_LOG(40, L"The result(%u) of %s is in cache, file path: %s", found->second,
           CheckCodeName(bit), filePath.c_str());
    return kHeld;
}

std::size_t BuildResultRequest(uint32_t checkCode,
                               WhiteListResultEntry (&request)[kMaxWhiteListResultEntries]) {
    std::memset(request, 0, sizeof(request));
    std::size_t count = 0;
    for (uint32_t bit = 0; bit < 32 && count < kMaxWhiteListResultEntries; ++bit) {
        const uint32_t mask = 1u << bit;
        if ((checkCode & mask) != 0) {
            request[count++] = WhiteListResultEntry{mask, 0};
        }
    }
    return count;
}

const wchar_t* CheckCodeName(uint32_t bit) {
    switch (bit) {
    case wlcheck::kTAP: return L"TAP";
    case wlcheck::kNFC: return L"NFC";
    case wlcheck::kGCL: return L"GCL";
    case wlcheck::kWFP: return L"WFP";
    case wlcheck::kRCL: return L"RCL";
    case wlcheck::kUSL: return L"USL";
    case wlcheck::kDSV: return L"DSV";
    case wlcheck::kAFI: return L"AFI";
    default: return L"";
    }
}

/*
 * Supplies the allowed-list body section and the version check to the base driver, and gives out
 * the parsed records only once the parse state is complete.
 */
#include "pattern/CWhiteListPattern.h"

#include "common/Log.h"

CWhiteListPattern::CWhiteListPattern() {
    // The base stores this pointer, and copying is deleted, so it cannot end up pointing into
    // another driver.
    SetBodyHandler(&m_whiteList);
}

CWhiteListPattern::~CWhiteListPattern() = default;

const CPatternXmlWhiteList* CWhiteListPattern::GetWhiteListRecords() const {
    return GetParseState() == kParseComplete ? &m_whiteList : nullptr;
}

std::list<WhiteListItem> CWhiteListPattern::TakeWhiteListItems() {
    return GetParseState() == kParseComplete ? m_whiteList.TakeItems() : std::list<WhiteListItem>();
}

bool CWhiteListPattern::CheckSupportedVersion() {
    if (Major() == 1 && Minor() < 2) {
        return true;
    }
    KX_LOG(20, L"Unsupported version: [%d.%d]", Major(), Minor());
    return false;
}

// The walk of the signature-policy iterator (commands 0x210A005 and 0x210A006) over a
// company-policy map. One cursor serves all callers; the caller holds the lock of the map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/WLStatus.h"
#include "engine/modules/dsv/DSVRecords.h"
#include "pattern/PatternRecords.h"

class DSVPolicyCursor {
public:
    // Walk states.
    static constexpr uint32_t kIdle = 0;
    static constexpr uint32_t kNameNext = 1;
    static constexpr uint32_t kKeyNext = 2;
    static constexpr uint32_t kKeyDateNext = 3;
    static constexpr uint32_t kDigestNext = 4;

    // Points at the first company, its first key and its first digest; an empty map changes
    // nothing.
    void Start(const CompanyPolicyMap& policies);

    // One step into the caller's entry (read and written at its offsets). Each company yields
    // its name, key bytes and key date for each key, a separator, its black digests and one more
    // separator; the last separator carries end 1. An empty map zeroes the entry and sets end.
    // A value that does not fit the caller's size (a name without room for its terminator; a
    // key, date or digest larger than `size`), or a null `data`, answers 0xE000000E with the
    // size needed and nothing else written; the cursor stays. Otherwise 0x20000000.
    WLStatus Step(const CompanyPolicyMap& policies, DSVListIteratorEntry* entry);

    uint32_t State() const { return m_state; }

private:
    // The cursor names its company and counts its keys and digests, so that it stays valid
    // when the map is replaced whole.
    std::wstring m_company;
    std::size_t m_keyIndex = 0;
    std::size_t m_digestIndex = 0;
    uint32_t m_state = kIdle;
};

// The module's side of the host's per-file result store: one stored answer, the answers one
// check gathers for storing, and the answers stored for one file as one check sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "common/PyrxHostRecords.h"
#include "engine/results/WLResultStructEx.h"

class WhiteListResultEntries {
public:
    // Appends the answer when it is worth storing and the list is not full.
    void Add(uint32_t checkCode, uint32_t resultCode);
    // Zeroes the last entry; an empty list stays empty.
    void RemoveLast();

    uint64_t count = 0;
    WhiteListResultEntry entries[kMaxWhiteListResultEntries] = {};

private:
    static bool _IsWantedEntry(uint32_t checkCode, uint32_t resultCode);
};

// The answers stored for one file: at most one per module bit, in bit order, held in place.
// A check runs on many threads at once, and the heap is one lock for all of them: the map
// allocates nothing.
class WhiteListResultMap {
public:
    WhiteListResultMap() = default;
    WhiteListResultMap(std::initializer_list<std::pair<const uint32_t, uint32_t>> answers);

    // Adds {bit, code} unless the bit has an answer already (the first one stays); false
    // when it had, or when the map is full.
    bool emplace(uint32_t bit, uint32_t code);
    // The answer of `bit`, added as 0 when it has none (a full map answers a scratch slot).
    uint32_t& operator[](uint32_t bit);
    // The answer of `bit`, or null.
    const uint32_t* find(uint32_t bit) const;
    std::size_t size() const { return m_count; }
    void clear() { m_count = 0; }
    bool operator==(const WhiteListResultMap& other) const;

private:
    std::size_t LowerBound(uint32_t bit) const;

    WhiteListResultEntry m_answers[kMaxWhiteListResultEntries] = {};
    std::size_t m_count = 0;
    uint32_t m_overflow = 0;
};

class WhiteListResultCache {
public:
    static constexpr uint32_t kHeld = 1;
    static constexpr uint32_t kNotHeld = 2;

    // 1 with the answer's code in result->resultCode when one is held for `bit`, else 2.
    uint32_t Query(uint32_t bit, WLResultStructEx* result) const;

    // The image path of the check, for log lines; it outlives the view.
    const wchar_t* filePath = L"";
    WhiteListResultMap results;
};

// The request array of a check code: one entry {bit, 0} for each set bit from bit 0 upwards.
// Returns the number of entries.
std::size_t BuildResultRequest(uint32_t checkCode,
                               WhiteListResultEntry (&request)[kMaxWhiteListResultEntries]);

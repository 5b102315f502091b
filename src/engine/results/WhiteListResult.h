// The module's side of the host's per-file result store: one stored answer, the answers one
// check gathers for storing, and the answers stored for one file as one check sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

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

class WhiteListResultCache {
public:
    static constexpr uint32_t kHeld = 1;
    static constexpr uint32_t kNotHeld = 2;

    // 1 with the answer's code in result->resultCode when one is held for `bit`, else 2.
    uint32_t Query(uint32_t bit, WLResultStructEx* result) const;

    std::wstring filePath;
    std::map<uint32_t, uint32_t> results;
};

// The request array of a check code: one entry {bit, 0} for each set bit from bit 0 upwards.
// Returns the number of entries.
std::size_t BuildResultRequest(uint32_t checkCode,
                               WhiteListResultEntry (&request)[kMaxWhiteListResultEntries]);

// The name of a module bit in log lines.
const wchar_t* CheckCodeName(uint32_t bit);

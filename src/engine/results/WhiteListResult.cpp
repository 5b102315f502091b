/*
 * Collects a check's answers for storing, and keeps one file's stored answers in a fixed array
 * that checks look up by module bit. Insertion, lookup and indexing in the map share one linear
 * search, which relies on the entries staying sorted by checkCode without duplicates. Request
 * arrays are built in the same ascending bit order.
 */
#include "engine/results/WhiteListResult.h"

#include <cstring>

#include "common/Log.h"

void WhiteListResultEntries::Add(uint32_t checkCode, uint32_t resultCode) {
    // The filter runs before the capacity test, so a refused NFC answer is logged even when the
    // list is full.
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

WhiteListResultMap::WhiteListResultMap(
    std::initializer_list<std::pair<const uint32_t, uint32_t>> answers) {
    for (const auto& answer : answers) {
        emplace(answer.first, answer.second);
    }
}

// Gives the insertion slot, m_count when every held bit is lower: with 2 and 8 held, 4 gives 1 and
// 16 gives 2.
std::size_t WhiteListResultMap::LowerBound(uint32_t bit) const {
    std::size_t at = 0;
    while (at < m_count && m_answers[at].checkCode < bit) {
        ++at;
    }
    return at;
}

bool WhiteListResultMap::emplace(uint32_t bit, uint32_t code) {
    const std::size_t at = LowerBound(bit);
    if ((at < m_count && m_answers[at].checkCode == bit) || m_count == kMaxWhiteListResultEntries) {
        return false;
    }
    // Moves from the end down so that no entry is overwritten before it is copied: adding 4 to {2,
    // 8} shifts 8 to slot 2, then 4 takes slot 1.
    for (std::size_t i = m_count; i > at; --i) {
        m_answers[i] = m_answers[i - 1];
    }
    m_answers[at] = WhiteListResultEntry{bit, code};
    ++m_count;
    return true;
}

uint32_t& WhiteListResultMap::operator[](uint32_t bit) {
    if (find(bit) == nullptr && !emplace(bit, 0)) {
        return m_overflow;
    }
    // The reference names a slot, not a bit: a later insertion of a lower bit shifts another
    // answer into it.
    return m_answers[LowerBound(bit)].resultCode;
}

const uint32_t* WhiteListResultMap::find(uint32_t bit) const {
    const std::size_t at = LowerBound(bit);
    return at < m_count && m_answers[at].checkCode == bit ? &m_answers[at].resultCode : nullptr;
}

bool WhiteListResultMap::operator==(const WhiteListResultMap& other) const {
    if (m_count != other.m_count) {
        return false;
    }
    for (std::size_t i = 0; i < m_count; ++i) {
        if (m_answers[i].checkCode != other.m_answers[i].checkCode ||
            m_answers[i].resultCode != other.m_answers[i].resultCode) {
            return false;
        }
    }
    return true;
}

// A miss leaves `result` untouched; a null `result` only asks whether an answer is held.
uint32_t WhiteListResultCache::Query(uint32_t bit, WLResultStructEx* result) const {
    const uint32_t* found = results.find(bit);
    if (found == nullptr) {
        KX_LOG(40, L"The result of %s is not in cache, file path: %s", wlcheck::Name(bit),
               filePath);
        return kNotHeld;
    }
    if (result != nullptr) {
        result->resultCode = *found;
    }
    KX_LOG(40, L"The result(%u) of %s is in cache, file path: %s", *found, wlcheck::Name(bit),
           filePath);
    return kHeld;
}

std::size_t BuildResultRequest(uint32_t checkCode,
                               WhiteListResultEntry (&request)[kMaxWhiteListResultEntries]) {
    std::memset(request, 0, sizeof(request));
    std::size_t count = 0;
    // For example, 0x86 gives the entries 2, 4 and 128 and returns 3.
    for (uint32_t bit = 0; bit < 32 && count < kMaxWhiteListResultEntries; ++bit) {
        const uint32_t mask = 1u << bit;
        if ((checkCode & mask) != 0) {
            request[count++] = WhiteListResultEntry{mask, 0};
        }
    }
    return count;
}


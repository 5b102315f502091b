// The good-company verdicts of recent files as the legacy file check keeps them: a
// most-recent-first list of {SHA-1, verdict}, trimmed in batches of a twentieth of its
// capacity.
//
// Threads: any. Each operation takes the cache's critical section; the capacity and the batch
// change together under it. Taken alone or inside the good-company list lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>

#include "common/CriticalSection.h"

class ListResultCache {
public:
    static constexpr int32_t kDefaultCapacity = 4096;
    static constexpr int32_t kDefaultEvictionCount = 204;
    static constexpr int32_t kMinCapacity = 10;
    static constexpr int32_t kMaxCapacity = 4096;
    static constexpr std::size_t kDigestBytes = 20;

    // `listGeneration` is the good-company module's count of list changes (see Add).
    explicit ListResultCache(const std::atomic<uint64_t>& listGeneration);
    ListResultCache(const ListResultCache&) = delete;
    ListResultCache& operator=(const ListResultCache&) = delete;

    // On a hit the entry becomes the most recent and its verdict is written.
    bool FindAndRefresh(const uint8_t* digest, uint32_t* verdict);
    // When one more entry would exceed the capacity, first drops a batch (the eviction count,
    // at least 1) of the oldest entries, and more while the list still holds the capacity or
    // more (after the capacity was lowered), fewer when the list holds fewer; then puts
    // {digest, verdict} first. Nothing is added when the list generation is no longer
    // `seenGeneration` or when memory runs out; false then.
    bool Add(const uint8_t* digest, uint32_t verdict, uint64_t seenGeneration);
    void Clear();

    // Capacity `size` clamped to 10..4096 (signed), and eviction count capacity / 20 (0 for
    // capacities below 20: an add beyond the capacity then drops one entry), both together
    // under the lock. Nothing is dropped at once.
    void SetCapacity(int32_t size);
    int32_t Capacity() const;
    int32_t EvictionCount() const;
    int32_t Count() const;

private:
    struct Entry {
        uint8_t sha1[kDigestBytes];
        uint32_t verdict;
    };

    const std::atomic<uint64_t>& m_listGeneration;
    mutable CriticalSection m_lock;
    std::list<Entry> m_entries;
    int32_t m_capacity = kDefaultCapacity;
    int32_t m_evictionCount = kDefaultEvictionCount;
    int32_t m_count = 0;
};

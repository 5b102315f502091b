// The good-company verdicts of recent files, by SHA-1: the result cache of the GCL step of the
// ordered check. Verdicts: 1 GCL (a signer is a good company), 0 BCL (a policy blacklists the
// file).
//
// A least-recently-used list of at most 4096 verdicts with an index of exactly 256 buckets,
// chosen by the digest's first byte (a bucket holds 16 entries on average when full; the index
// never grows). A full cache drops its 200 least recently used entries at once, so that it is
// not trimmed on every insertion.
//
// Threads: any. One RecursiveRWLock guards everything: Contains takes it for reading, Lookup
// and Insert and Clear for writing (Lookup moves the entry it finds to the front). Nothing
// relies on an entry surviving between Contains and Lookup. Taken alone by the check, or
// inside the good-company list lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/RecursiveRWLock.h"

class GCLResultCache {
public:
    static constexpr uint64_t kCapacity = 4096;
    static constexpr uint64_t kEvictionCount = 200;
    static constexpr std::size_t kBuckets = 256;
    static constexpr std::size_t kDigestBytes = 20;

    // `listGeneration` is the good-company module's count of list changes (see Insert).
    explicit GCLResultCache(const std::atomic<uint64_t>& listGeneration);
    ~GCLResultCache();
    GCLResultCache(const GCLResultCache&) = delete;
    GCLResultCache& operator=(const GCLResultCache&) = delete;

    bool Contains(const uint8_t* digest) const;
    // Contains first; then, under the write lock, the entry found again becomes the most
    // recent and its verdict is written. False when the digest is absent, also when its entry
    // went (evicted or cleared) after Contains saw it. Allocates nothing.
    bool Lookup(const uint8_t* digest, uint32_t* verdict);
    // Puts {digest, verdict} first, after dropping the 200 oldest entries when 4096 are
    // indexed. A digest already indexed is pointed at the new entry; its old entry ages out.
    // Nothing is inserted when the list generation is no longer `seenGeneration` (the verdict
    // rests on a list that changed meanwhile) or when memory runs out; false then.
    bool Insert(const uint8_t* digest, uint32_t verdict, uint64_t seenGeneration);
    void Clear();

    // Digests indexed and recency entries held (an entry replaced by a later insertion of its
    // digest stays until it ages out). Diagnostics and tests.
    std::size_t IndexedCount() const;
    std::size_t EntryCount() const;

private:
    struct Entry {
        Entry* newer;
        Entry* older;
        Entry* nextInBucket;   // only while indexed
        bool indexed;
        uint32_t verdict;
        uint8_t digest[kDigestBytes];
    };

    // Called with the lock held.
    Entry* FindLocked(const uint8_t* digest) const;
    void UnindexLocked(Entry* entry);
    void UnlinkLocked(Entry* entry);
    void PushFrontLocked(Entry* entry);
    static void FreeChain(Entry* entry);   // along `older`

    const std::atomic<uint64_t>& m_listGeneration;
    mutable RecursiveRWLock m_lock;
    Entry* m_newest = nullptr;
    Entry* m_oldest = nullptr;
    Entry* m_buckets[kBuckets] = {};
    std::size_t m_indexed = 0;
    std::size_t m_entries = 0;
};

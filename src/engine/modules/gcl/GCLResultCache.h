// The good-company verdicts of recent files, by SHA-1: the result cache of the GCL step of the
// ordered check. Verdicts: 1 GCL (a signer is a good company), 0 BCL (a policy blacklists the
// file).
//
// At most 4096 verdicts in an index of exactly 256 buckets, chosen by the digest's first byte
// (a bucket holds 16 entries on average when full; the index never grows). A full cache drops
// its 200 least recently used entries at once, so that it is not trimmed on every insertion.
//
// Recency is a stamp in each entry, not a list: an insertion stamps its entry with the next
// number of a clock that counts insertions; a hit stamps its entry just above the clock's
// latest number, and writes the stamp only when that raises it. An eviction takes the 200
// entries with the lowest stamps. So a hit orders its entry after every earlier insertion and
// every earlier hit of an earlier insertion's time; hits between the same two insertions count
// as equally recent. A hit writes only its entry's stamp, and only when that raises it (the
// first hit after an insertion); the stamp shares its line with the entry's bucket link, which
// look-ups in that bucket read.
//
// Threads: any. One StripedSharedLock guards the cache: a lookup holds it shared on its own
// thread's stripe, so that hits on different threads write no lock word in common; an insertion
// (with its eviction) and a clear hold it exclusively. No other lock is taken inside. Taken alone
// by the check, or inside the good-company list lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/StripedSharedLock.h"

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
    // Under one shared hold: the entry of the digest becomes the most recent and its verdict
    // is written. False when the digest is absent. Allocates nothing.
    bool Lookup(const uint8_t* digest, uint32_t* verdict);
    // Puts {digest, verdict} in as the most recent, after dropping the 200 least recently used
    // entries when 4096 are held. A digest already held takes the new verdict and becomes the
    // most recent. Nothing is inserted when the list generation is no longer `seenGeneration`
    // (the verdict rests on a list that changed meanwhile) or when memory runs out; false then.
    bool Insert(const uint8_t* digest, uint32_t verdict, uint64_t seenGeneration);
    void Clear();

    // Digests held (diagnostics and tests).
    std::size_t IndexedCount() const;

private:
    struct Entry {
        Entry* nextInBucket;
        std::atomic<uint64_t> stamp;  // raised by hits under a shared hold
        uint32_t verdict;
        bool evicted;                 // only while an eviction runs
        uint8_t digest[kDigestBytes];
    };
    struct EvictionCandidate {
        uint64_t stamp;
        Entry* entry;
    };

    uint64_t NextInsertionStamp();
    // Called with the lock held (either way).
    Entry* FindLocked(const uint8_t* digest) const;
    // Called with the lock held exclusively.
    void LinkLocked(Entry* entry);
    Entry* EvictOldestLocked();  // the evicted entries chained along nextInBucket
    static void FreeChain(Entry* entry);  // along nextInBucket

    const std::atomic<uint64_t>& m_listGeneration;
    Entry* m_buckets[kBuckets] = {};
    // Held digests, at most the capacity: changed under the exclusive lock.
    std::atomic<std::size_t> m_indexed{0};
    // Insertions so far; read by every hit, written under the exclusive lock.
    alignas(64) std::atomic<uint64_t> m_clock{0};
    // Room for every entry's stamp during an eviction (under the exclusive lock).
    EvictionCandidate m_candidates[kCapacity];
    // Last, behind the candidates (touched only by evictions): the lines that every hit reads
    // (the buckets, the clock) do not share a page with the stripes that the hits write, which
    // the processor's prefetching would otherwise pull from thread to thread (measured: 3.2x
    // against 7x at 8 threads).
    mutable StripedSharedLock m_lock;
};

/*
 * Keeps verdicts by digest in singly linked bucket chains, with stamps from one insertion clock in
 * place of a recency list. The helpers named Locked take no lock themselves and rely on their
 * caller's hold. Entries leaving the cache are unlinked under the exclusive hold into a private
 * chain through the same link field, and freed once the lock is left, which keeps that hold short.
 */
#include "engine/modules/gcl/GCLResultCache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/Log.h"

namespace {

// Stamps: insertion n gets 2n, a hit after n insertions 2n + 1.
uint64_t HitStamp(uint64_t insertions) { return insertions * 2 + 1; }

}  // namespace

GCLResultCache::GCLResultCache(const std::atomic<uint64_t>& listGeneration)
    : m_listGeneration(listGeneration) {}

GCLResultCache::~GCLResultCache() { Clear(); }

// With four insertions counted, the next gets stamp 10; a hit after it writes 11, and the
// insertion after that gets 12. Refreshing a held digest advances the clock too, so the clock can
// run ahead of the entry count.
uint64_t GCLResultCache::NextInsertionStamp() {
    return (m_clock.fetch_add(1, std::memory_order_relaxed) + 1) * 2;
}

GCLResultCache::Entry* GCLResultCache::FindLocked(const uint8_t* digest) const {
    for (Entry* entry = m_buckets[digest[0]]; entry != nullptr; entry = entry->nextInBucket) {
        if (std::memcmp(entry->digest, digest, kDigestBytes) == 0) {
            return entry;
        }
    }
    return nullptr;
}

// Does not look for a duplicate: the caller must have found the digest absent under the same
// exclusive hold.
void GCLResultCache::LinkLocked(Entry* entry) {
    entry->stamp.store(NextInsertionStamp(), std::memory_order_relaxed);
    entry->nextInBucket = m_buckets[entry->digest[0]];
    m_buckets[entry->digest[0]] = entry;
}

GCLResultCache::Entry* GCLResultCache::EvictOldestLocked() {
    std::size_t count = 0;
    for (Entry* head : m_buckets) {
        for (Entry* entry = head; entry != nullptr && count < kCapacity;
             entry = entry->nextInBucket) {
            m_candidates[count++] = {entry->stamp.load(std::memory_order_relaxed), entry};
        }
    }
    const std::size_t evicting = std::min<std::size_t>(kEvictionCount, count);
    // A partition is enough: the lowest stamps land in front in no particular order, and entries
    // with equal stamps at the boundary may fall on either side.
    std::nth_element(m_candidates, m_candidates + evicting, m_candidates + count,
                     [](const EvictionCandidate& a, const EvictionCandidate& b) {
                         return a.stamp < b.stamp;
                     });
    for (std::size_t i = 0; i < evicting; ++i) {
        m_candidates[i].entry->evicted = true;
    }
    // Each bucket keeps its other entries in their order.
    Entry* evicted = nullptr;
    for (Entry*& head : m_buckets) {
        // Points at whichever pointer leads to the current entry, the head or a link field, so
        // removing a bucket's first entry needs no special case.
        Entry** link = &head;
        while (Entry* entry = *link) {
            if (entry->evicted) {
                *link = entry->nextInBucket;
                entry->nextInBucket = evicted;
                evicted = entry;
            } else {
                link = &entry->nextInBucket;
            }
        }
    }
    m_indexed.fetch_sub(evicting, std::memory_order_relaxed);
    return evicted;
}

void GCLResultCache::FreeChain(Entry* entry) {
    while (entry != nullptr) {
        Entry* next = entry->nextInBucket;
        delete entry;
        entry = next;
    }
}

bool GCLResultCache::Contains(const uint8_t* digest) const {
    const StripedSharedHold hold(m_lock);
    return FindLocked(digest) != nullptr;
}

bool GCLResultCache::Lookup(const uint8_t* digest, uint32_t* verdict) {
    const StripedSharedHold hold(m_lock);
    Entry* entry = FindLocked(digest);
    if (entry == nullptr) {
        return false;
    }
    // The clock moves only under the exclusive lock, so every hit under way writes the same
    // stamp; written only when it raises the entry's.
    const uint64_t stamp = HitStamp(m_clock.load(std::memory_order_relaxed));
    if (entry->stamp.load(std::memory_order_relaxed) < stamp) {
        entry->stamp.store(stamp, std::memory_order_relaxed);
    }
    *verdict = entry->verdict;
    return true;
}

bool GCLResultCache::Insert(const uint8_t* digest, uint32_t verdict, uint64_t seenGeneration) {
    // The entry is made before the lock and the evicted ones are freed after it.
    Entry* fresh = new (std::nothrow) Entry{};
    if (fresh == nullptr) {
        KX_LOG(20, L"no memory for a cache entry");
        return false;
    }
    std::memcpy(fresh->digest, digest, kDigestBytes);
    fresh->verdict = verdict;
    bool inserted = false;
    Entry* evicted = nullptr;
    {
        const StripedExclusiveHold hold(m_lock);
        // Tested under the lock because a list change raises the generation before it clears: an
        // insertion that gets in ahead of the clear is wiped by it, and a later one sees the new
        // number.
        if (m_listGeneration.load() == seenGeneration) {
            if (Entry* held = FindLocked(digest)) {
                held->verdict = verdict;
                held->stamp.store(NextInsertionStamp(), std::memory_order_relaxed);
            } else {
                // Reached only for a new digest; a full cache goes from 4096 to 3896 entries, then
                // to 3897.
                if (m_indexed.load(std::memory_order_relaxed) >= kCapacity) {
                    evicted = EvictOldestLocked();
                }
                LinkLocked(fresh);
                // The bucket owns the entry now, so the delete below frees it only when it was not
                // linked.
                fresh = nullptr;
                m_indexed.fetch_add(1, std::memory_order_relaxed);
            }
            inserted = true;
        }
    }
    delete fresh;
    FreeChain(evicted);
    return inserted;
}

void GCLResultCache::Clear() {
    Entry* all = nullptr;
    {
        const StripedExclusiveHold hold(m_lock);
        for (Entry*& head : m_buckets) {
            while (Entry* entry = head) {
                head = entry->nextInBucket;
                entry->nextInBucket = all;
                all = entry;
            }
        }
        m_indexed.store(0, std::memory_order_relaxed);
    }
    FreeChain(all);
}

std::size_t GCLResultCache::IndexedCount() const {
    return m_indexed.load(std::memory_order_relaxed);
}

/*
 * Holds recent verdicts in two structures over the same entries: a recency list from newest to
 * oldest, and bucket chains that find an entry by its digest. Insert links a new entry into both,
 * Lookup moves a hit to the front, and a full index makes Insert drop entries from the old end.
 * Entries are allocated and freed outside the lock.
 */
#include "engine/modules/gcl/GCLResultCache.h"

#include <cstring>
#include <new>

#include "common/Log.h"

// Keeps a reference, not a copy, so that Insert compares with the current count; the counter must
// outlive the cache.
GCLResultCache::GCLResultCache(const std::atomic<uint64_t>& listGeneration)
    : m_listGeneration(listGeneration) {}

GCLResultCache::~GCLResultCache() { Clear(); }

GCLResultCache::Entry* GCLResultCache::FindLocked(const uint8_t* digest) const {
    for (Entry* entry = m_buckets[digest[0]]; entry != nullptr; entry = entry->nextInBucket) {
        if (std::memcmp(entry->digest, digest, kDigestBytes) == 0) {
            return entry;
        }
    }
    return nullptr;
}

// The entry must be in its bucket chain, because m_indexed drops even when the walk finds nothing.
void GCLResultCache::UnindexLocked(Entry* entry) {
    for (Entry** link = &m_buckets[entry->digest[0]]; *link != nullptr;
         link = &(*link)->nextInBucket) {
        if (*link == entry) {
            *link = entry->nextInBucket;
            break;
        }
    }
    entry->nextInBucket = nullptr;
    entry->indexed = false;
    --m_indexed;
}

// At an end of the list m_newest or m_oldest takes the link that a neighbour would. m_entries is
// left to the caller, since Lookup puts the entry straight back.
void GCLResultCache::UnlinkLocked(Entry* entry) {
    (entry->newer != nullptr ? entry->newer->older : m_newest) = entry->older;
    (entry->older != nullptr ? entry->older->newer : m_oldest) = entry->newer;
    entry->newer = nullptr;
    entry->older = nullptr;
}

void GCLResultCache::PushFrontLocked(Entry* entry) {
    entry->newer = nullptr;
    entry->older = m_newest;
    (m_newest != nullptr ? m_newest->newer : m_oldest) = entry;
    m_newest = entry;
}

void GCLResultCache::FreeChain(Entry* entry) {
    while (entry != nullptr) {
        Entry* older = entry->older;
        delete entry;
        entry = older;
    }
}

bool GCLResultCache::Contains(const uint8_t* digest) const {
    ReadLockGuard guard(m_lock);
    return FindLocked(digest) != nullptr;
}

bool GCLResultCache::Lookup(const uint8_t* digest, uint32_t* verdict) {
    // A miss costs only the read lock; a hit needs the write lock and a second search, as the
    // entry may go between the two.
    if (!Contains(digest)) {
        return false;
    }
    WriteLockGuard guard(m_lock);
    Entry* entry = FindLocked(digest);
    if (entry == nullptr) {
        return false;
    }
    if (entry != m_newest) {
        UnlinkLocked(entry);
        PushFrontLocked(entry);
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
    Entry* evicted = nullptr;
    bool inserted = false;
    {
        WriteLockGuard guard(m_lock);
        // Compared under the write lock: a list change raises the generation before it clears, so
        // a verdict that still gets in is removed by that Clear.
        if (m_listGeneration.load() == seenGeneration) {
            // When the 200 oldest are all indexed, 4096 falls to 3896 and a new digest makes 3897.
            if (m_indexed >= kCapacity) {
                for (uint64_t i = 0; i < kEvictionCount && m_oldest != nullptr; ++i) {
                    Entry* oldest = m_oldest;
                    UnlinkLocked(oldest);
                    // Only an entry that the index points at leaves the index: the older entry
                    // of a digest inserted twice goes without touching the live one.
                    if (oldest->indexed) {
                        UnindexLocked(oldest);
                    }
                    --m_entries;
                    oldest->older = evicted;
                    evicted = oldest;
                }
            }
            // Searched after the eviction, so it cannot return an entry already taken out. The
            // replaced entry stays in the recency list, so m_entries may exceed m_indexed.
            if (Entry* previous = FindLocked(digest)) {
                UnindexLocked(previous);
            }
            PushFrontLocked(fresh);
            ++m_entries;
            fresh->indexed = true;
            fresh->nextInBucket = m_buckets[digest[0]];
            m_buckets[digest[0]] = fresh;
            ++m_indexed;
            inserted = true;
        }
    }
    if (!inserted) {
        delete fresh;
    }
    FreeChain(evicted);
    return inserted;
}

void GCLResultCache::Clear() {
    Entry* all = nullptr;
    {
        WriteLockGuard guard(m_lock);
        // The chain from m_newest along older also reaches replaced entries, which no bucket
        // points at.
        all = m_newest;
        m_newest = nullptr;
        m_oldest = nullptr;
        std::memset(m_buckets, 0, sizeof(m_buckets));
        m_indexed = 0;
        m_entries = 0;
    }
    FreeChain(all);
}

std::size_t GCLResultCache::IndexedCount() const {
    ReadLockGuard guard(m_lock);
    return m_indexed;
}

std::size_t GCLResultCache::EntryCount() const {
    ReadLockGuard guard(m_lock);
    return m_entries;
}

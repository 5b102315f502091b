#include "engine/modules/gcl/ListResultCache.h"

#include <cstring>
#include <new>

#include "common/Log.h"

ListResultCache::ListResultCache(const std::atomic<uint64_t>& listGeneration)
    : m_listGeneration(listGeneration) {}

bool ListResultCache::FindAndRefresh(const uint8_t* digest, uint32_t* verdict) {
    CriticalSectionGuard guard(m_lock);
    for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
        // A linear scan from the newest entry. Add does not look for an equal digest, so of two
        // entries with one digest the later added is found.
        if (std::memcmp(entry->sha1, digest, kDigestBytes) == 0) {
            m_entries.splice(m_entries.begin(), m_entries, entry);
            *verdict = m_entries.front().verdict;
            return true;
        }
    }
    return false;
}

bool ListResultCache::Add(const uint8_t* digest, uint32_t verdict, uint64_t seenGeneration) {
    // The node is made before the lock; dropped entries are freed after it.
    std::list<Entry> fresh;
    try {
        fresh.emplace_back();
    } catch (const std::bad_alloc&) {
        KX_LOG(20, L"no memory for a cache entry");
        return false;
    }
    std::memcpy(fresh.front().sha1, digest, kDigestBytes);
    fresh.front().verdict = verdict;
    std::list<Entry> dropped;
    {
        CriticalSectionGuard guard(m_lock);
        if (m_listGeneration.load() != seenGeneration) {
            return false;
        }
        if (m_count + 1 > m_capacity) {
            // At least one entry goes, also when the batch is 0 (capacities below 20), so
            // that a full list does not grow; a batch stops at an empty list. After a lowered
            // capacity the oldest go on until the new entry fits: one batch alone would leave
            // the list at its old size for good.
            const int32_t batch = m_evictionCount > 0 ? m_evictionCount : 1;
            int32_t count = static_cast<int32_t>(m_entries.size());
            for (int32_t i = 0; (i < batch || count >= m_capacity) && count > 0; ++i, --count) {
                dropped.splice(dropped.begin(), m_entries, std::prev(m_entries.end()));
            }
            m_count = count;
        }
        m_entries.splice(m_entries.begin(), fresh);
        ++m_count;
    }
    return true;
}

void ListResultCache::Clear() {
    // Declared before the guard, so destroyed after it: the nodes are freed outside the lock.
    std::list<Entry> dropped;
    CriticalSectionGuard guard(m_lock);
    dropped.swap(m_entries);
    m_count = 0;
}

void ListResultCache::SetCapacity(int32_t size) {
    const int32_t capacity = size < kMinCapacity ? kMinCapacity
                             : size > kMaxCapacity ? kMaxCapacity
                                                   : size;
    CriticalSectionGuard guard(m_lock);
    m_capacity = capacity;
    // Integer division: 4096 gives 204, 100 gives 5, 15 gives 0.
    m_evictionCount = capacity / 20;
}

int32_t ListResultCache::Capacity() const {
    CriticalSectionGuard guard(m_lock);
    return m_capacity;
}

int32_t ListResultCache::EvictionCount() const {
    CriticalSectionGuard guard(m_lock);
    return m_evictionCount;
}

int32_t ListResultCache::Count() const {
    CriticalSectionGuard guard(m_lock);
    return m_count;
}

// The legacy check's result cache: the capacity and its batch, trimming, refresh on a hit,
// and the list generation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "engine/modules/gcl/ListResultCache.h"

namespace {

// Fills a ListResultCache with numbered digests and checks which of them survive when it
// overflows, is cleared or is given a verdict from an earlier list generation. Digests are added
// in rising order, so a lower number means an older entry until a lookup refreshes it.
struct Digest {
    uint8_t bytes[20] = {};
};

Digest Numbered(uint32_t n) {
    Digest d;
    std::memcpy(d.bytes, &n, sizeof(n));
    return d;
}

class LegacyCache : public ::testing::Test {
protected:
    bool Add(uint32_t n, uint32_t verdict = 1) {
        return cache.Add(Numbered(n).bytes, verdict, generation.load());
    }
    // Looking a digest up also refreshes it, so a call that finds its entry changes which one is
    // dropped next.
    bool Has(uint32_t n) {
        uint32_t verdict = 0;
        return cache.FindAndRefresh(Numbered(n).bytes, &verdict);
    }

    // Declared before the cache that is built from it, because members are constructed in the
    // order of their declaration.
    std::atomic<uint64_t> generation{0};
    ListResultCache cache{generation};
};

}  // namespace

TEST_F(LegacyCache, CapacityIsClampedAndTheBatchIsATwentieth) {
    EXPECT_EQ(4096, cache.Capacity());
    EXPECT_EQ(204, cache.EvictionCount());
    struct Case {
        int32_t size;
        int32_t capacity;
        int32_t batch;
    };
    // Sizes are held between 10 and 4096, and the batch is the resulting capacity divided by 20
    // and rounded down: 19 gives 0, 20 gives 1, and 5000 becomes 4096 and gives 204.
    for (const Case& c : {Case{0, 10, 0}, Case{-5, 10, 0}, Case{19, 19, 0}, Case{20, 20, 1},
                          Case{100, 100, 5}, Case{5000, 4096, 204}, Case{4096, 4096, 204}}) {
        cache.SetCapacity(c.size);
        EXPECT_EQ(c.capacity, cache.Capacity()) << c.size;
        EXPECT_EQ(c.batch, cache.EvictionCount()) << c.size;
    }
}

TEST_F(LegacyCache, AnAddBeyondTheCapacityDropsOneBatchOfTheOldest) {
    for (uint32_t i = 0; i < 4096; ++i) {
        ASSERT_TRUE(Add(i));
    }
    EXPECT_EQ(4096, cache.Count());
    ASSERT_TRUE(Add(4096));
    EXPECT_EQ(4096 - 204 + 1, cache.Count());
    // The batch took digests 0 to 203, so 204 is now the oldest.
    EXPECT_FALSE(Has(203));
    EXPECT_TRUE(Has(204));
}

TEST_F(LegacyCache, ASmallCapacityWithoutABatchDropsTheOldestOne) {
    cache.SetCapacity(15);
    for (uint32_t i = 0; i < 20; ++i) {
        Add(i);
    }
    // The batch is 0 here; each add beyond the capacity still drops the oldest entry.
    EXPECT_EQ(15, cache.Count());
    EXPECT_EQ(0, cache.EvictionCount());
    // Twenty adds into 15 places drop five entries one at a time, digests 0 to 4.
    EXPECT_FALSE(Has(4));
    EXPECT_TRUE(Has(5));
}

TEST_F(LegacyCache, ALoweredCapacityIsReachedByTheNextAdd) {
    // Below 20 the batch is 0, from 20 on a twentieth: either way the oldest entries go until
    // the new one fits, and the list holds the capacity afterwards.
    for (const int32_t capacity : {10, 15, 19, 20, 39, 100}) {
        cache.Clear();
        cache.SetCapacity(4096);
        for (uint32_t i = 0; i < 4096; ++i) {
            ASSERT_TRUE(Add(i));
        }
        cache.SetCapacity(capacity);
        ASSERT_TRUE(Add(5000));
        EXPECT_EQ(capacity, cache.Count()) << capacity;
        EXPECT_TRUE(Has(5000)) << capacity;
        EXPECT_TRUE(Has(4097 - capacity)) << capacity;  // the oldest kept
        EXPECT_FALSE(Has(4096 - capacity)) << capacity;
        // The next add beyond the capacity trims as usual.
        ASSERT_TRUE(Add(5001));
        EXPECT_LE(cache.Count(), capacity) << capacity;
    }
}

TEST_F(LegacyCache, AHitIsRefreshedAndKeptByTheNextTrim) {
    cache.SetCapacity(40);  // batch 2
    for (uint32_t i = 0; i < 40; ++i) {
        Add(i, i % 2);
    }
    uint32_t verdict = 7;
    ASSERT_TRUE(cache.FindAndRefresh(Numbered(0).bytes, &verdict));
    EXPECT_EQ(0u, verdict);
    // Digest 0 was just refreshed, so the batch of two takes 1 and 2 instead; 40 less 2 plus the
    // new one leaves 39.
    Add(100);
    EXPECT_TRUE(Has(0));
    EXPECT_FALSE(Has(1));
    EXPECT_FALSE(Has(2));
    EXPECT_TRUE(Has(3));
    EXPECT_EQ(39, cache.Count());
}

TEST_F(LegacyCache, ClearAndAStaleGeneration) {
    Add(1);
    cache.Clear();
    EXPECT_EQ(0, cache.Count());
    EXPECT_FALSE(Has(1));
    const uint64_t seen = generation.load();
    ++generation;
    // The generation moved on after it was read, so the verdict is refused and nothing is stored.
    EXPECT_FALSE(cache.Add(Numbered(2).bytes, 1, seen));
    EXPECT_EQ(0, cache.Count());
}

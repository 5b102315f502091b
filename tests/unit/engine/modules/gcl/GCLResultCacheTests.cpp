// The GCL step's SHA-1 result cache: capacity and batch eviction, recency, digests inserted
// twice, the list generation, and lookups racing with inserts and clears.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/modules/gcl/GCLResultCache.h"

namespace {

struct Digest {
    uint8_t bytes[20] = {};
};

// Distinct digests spread over the buckets: the first byte cycles, the rest count.
Digest Numbered(uint32_t n) {
    Digest d;
    d.bytes[0] = static_cast<uint8_t>(n * 37);
    std::memcpy(d.bytes + 16, &n, sizeof(n));
    return d;
}

class ResultCache : public ::testing::Test {
protected:
    bool Insert(const Digest& d, uint32_t verdict) {
        return cache.Insert(d.bytes, verdict, generation.load());
    }
    bool Has(const Digest& d) { return cache.Contains(d.bytes); }

    std::atomic<uint64_t> generation{7};
    GCLResultCache cache{generation};
};

}  // namespace

TEST_F(ResultCache, TheEntryBeyondTheCapacityFirstDropsTheTwoHundredOldest) {
    for (uint32_t i = 0; i < 4096; ++i) {
        ASSERT_TRUE(Insert(Numbered(i), i & 1));
    }
    EXPECT_EQ(4096u, cache.IndexedCount());
    EXPECT_TRUE(Has(Numbered(0)));
    ASSERT_TRUE(Insert(Numbered(4096), 1));
    EXPECT_EQ(4096u - 200u + 1u, cache.IndexedCount());
    EXPECT_EQ(3897u, cache.EntryCount());
    EXPECT_FALSE(Has(Numbered(0)));
    EXPECT_FALSE(Has(Numbered(199)));
    EXPECT_TRUE(Has(Numbered(200)));
    EXPECT_TRUE(Has(Numbered(4096)));
    uint32_t verdict = 9;
    EXPECT_FALSE(cache.Lookup(Numbered(199).bytes, &verdict));
    EXPECT_EQ(9u, verdict);
    ASSERT_TRUE(cache.Lookup(Numbered(201).bytes, &verdict));
    EXPECT_EQ(1u, verdict);
}

TEST_F(ResultCache, AHitBecomesTheMostRecentAndOutlivesTheNextEviction) {
    for (uint32_t i = 0; i < 4096; ++i) {
        Insert(Numbered(i), 0);
    }
    uint32_t verdict = 7;
    ASSERT_TRUE(cache.Lookup(Numbered(5).bytes, &verdict));  // among the oldest 200
    EXPECT_EQ(0u, verdict);
    Insert(Numbered(5000), 1);
    EXPECT_TRUE(Has(Numbered(5)));
    EXPECT_FALSE(Has(Numbered(4)));
    EXPECT_FALSE(Has(Numbered(200)));  // the 200 oldest now reach one further
    EXPECT_TRUE(Has(Numbered(201)));
}

TEST_F(ResultCache, ADigestInsertedTwiceKeepsItsLiveEntryWhenTheOlderOneIsEvicted) {
    // The first entry of digest A ages to the back; its second insertion holds the index.
    Insert(Numbered(0), 0);
    for (uint32_t i = 1; i < 4000; ++i) {
        Insert(Numbered(i), 0);
    }
    Insert(Numbered(0), 1);
    EXPECT_EQ(4000u, cache.IndexedCount());
    EXPECT_EQ(4001u, cache.EntryCount());
    for (uint32_t i = 4000; i < 4097; ++i) {
        Insert(Numbered(i), 0);
    }
    // The eviction took A's old entry with the oldest; A's live entry answers.
    uint32_t verdict = 9;
    ASSERT_TRUE(cache.Lookup(Numbered(0).bytes, &verdict));
    EXPECT_EQ(1u, verdict);
    EXPECT_FALSE(Has(Numbered(1)));
}

TEST_F(ResultCache, AVerdictSeenUnderAnEarlierGenerationIsNotInserted) {
    const uint64_t seen = generation.load();
    ++generation;  // the list changed while the signers were asked for
    EXPECT_FALSE(cache.Insert(Numbered(1).bytes, 1, seen));
    EXPECT_FALSE(Has(Numbered(1)));
    EXPECT_TRUE(Insert(Numbered(1), 1));
    EXPECT_TRUE(Has(Numbered(1)));
}

TEST_F(ResultCache, ClearEmptiesEverything) {
    for (uint32_t i = 0; i < 300; ++i) {
        Insert(Numbered(i), 1);
    }
    cache.Clear();
    EXPECT_EQ(0u, cache.IndexedCount());
    EXPECT_EQ(0u, cache.EntryCount());
    EXPECT_FALSE(Has(Numbered(3)));
    EXPECT_TRUE(Insert(Numbered(3), 0));
}

TEST_F(ResultCache, RacingInsertsOfOneDigestLeaveOneIndexedEntry) {
    const Digest d = Numbered(42);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, &d] {
            for (int i = 0; i < 200; ++i) {
                Insert(d, 1);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(1u, cache.IndexedCount());
    EXPECT_EQ(1600u, cache.EntryCount());  // the replaced entries age out normally
    uint32_t verdict = 0;
    EXPECT_TRUE(cache.Lookup(d.bytes, &verdict));
    EXPECT_EQ(1u, verdict);
}

TEST_F(ResultCache, LookupsSeeAHitOrAMissWhileOthersInsertClearAndEvict) {
    // Seeded; a lookup that finds a digest always reads the verdict it was inserted with.
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            uint32_t seed = 12345u + t;
            while (!stop) {
                seed = seed * 1103515245u + 12345u;
                const uint32_t n = (seed >> 8) % 6000;
                uint32_t verdict = 7;
                if (cache.Lookup(Numbered(n).bytes, &verdict) && verdict != (n & 1)) {
                    ++wrong;
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (uint32_t round = 0; round < 6 && !stop; ++round) {
            for (uint32_t n = 0; n < 6000; ++n) {
                Insert(Numbered(n), n & 1);
            }
            cache.Clear();
        }
    });
    threads.back().join();
    threads.pop_back();
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0u, wrong.load());
    EXPECT_EQ(0u, cache.IndexedCount());
}

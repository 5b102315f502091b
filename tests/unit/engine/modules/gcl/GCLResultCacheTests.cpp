// The GCL step's SHA-1 result cache: capacity and batch eviction, recency by stamps across the
// stripes, digests inserted twice, the list generation, a hit without memory, and lookups
// racing with inserts, evictions and clears.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "FailingAllocation.h"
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

TEST_F(ResultCache, HitsInSeveralBucketsKeepTheirEntriesThroughTheNextEviction) {
    for (uint32_t i = 0; i < 4096; ++i) {
        Insert(Numbered(i), 0);
    }
    // Hits on some of the oldest, in several buckets, then one insertion.
    uint32_t verdict = 0;
    for (uint32_t n : {0u, 63u, 64u, 150u, 199u}) {
        ASSERT_TRUE(cache.Lookup(Numbered(n).bytes, &verdict));
    }
    Insert(Numbered(5000), 1);  // evicts 1..204 but the five hit
    for (uint32_t n : {0u, 63u, 64u, 150u, 199u, 205u, 4095u, 5000u}) {
        EXPECT_TRUE(Has(Numbered(n))) << n;
    }
    for (uint32_t n : {1u, 62u, 65u, 198u, 200u, 204u}) {
        EXPECT_FALSE(Has(Numbered(n))) << n;
    }
}

TEST_F(ResultCache, AHitRanksAfterTheInsertionBeforeItAndBeforeTheNextOne) {
    // H first, then 199 others, then X; then H is hit, then the cache is filled. The eviction
    // takes the 199 and X, and keeps H and everything inserted after the hit. In several
    // placements of the digests over the buckets, so that no order of collection hides a tie.
    for (uint32_t base = 0; base < 8 * 4099; base += 4099) {
        cache.Clear();
        const Digest h = Numbered(base);
        const Digest x = Numbered(base + 200);
        Insert(h, 1);
        for (uint32_t i = 1; i < 200; ++i) {
            Insert(Numbered(base + i), 0);
        }
        Insert(x, 0);
        uint32_t verdict = 0;
        ASSERT_TRUE(cache.Lookup(h.bytes, &verdict));
        for (uint32_t i = 201; i < 4096; ++i) {
            Insert(Numbered(base + i), 0);
        }
        Insert(Numbered(base + 9000), 0);
        EXPECT_TRUE(Has(h)) << base;
        EXPECT_FALSE(Has(x)) << base;
        EXPECT_FALSE(Has(Numbered(base + 1))) << base;
        EXPECT_TRUE(Has(Numbered(base + 201))) << base;
    }
}

TEST_F(ResultCache, ADigestInsertedAgainTakesTheNewVerdictAndBecomesTheMostRecent) {
    Insert(Numbered(0), 0);
    for (uint32_t i = 1; i < 4096; ++i) {
        Insert(Numbered(i), 0);
    }
    Insert(Numbered(0), 1);
    EXPECT_EQ(4096u, cache.IndexedCount());
    Insert(Numbered(4096), 0);
    uint32_t verdict = 9;
    ASSERT_TRUE(cache.Lookup(Numbered(0).bytes, &verdict));
    EXPECT_EQ(1u, verdict);
    EXPECT_FALSE(Has(Numbered(1)));
    EXPECT_FALSE(Has(Numbered(200)));
    EXPECT_TRUE(Has(Numbered(201)));
}

TEST_F(ResultCache, AHitAllocatesNothing) {
    Insert(Numbered(3), 1);
    ScopedFailingAllocations outOfMemory(10);
    uint32_t verdict = 0;
    EXPECT_TRUE(cache.Lookup(Numbered(3).bytes, &verdict));
    EXPECT_EQ(1u, verdict);
    EXPECT_FALSE(cache.Lookup(Numbered(4).bytes, &verdict));
    EXPECT_EQ(0, outOfMemory.Failed());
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

TEST_F(ResultCache, RacingInsertsStayWithinTheCapacity) {
    // Eight threads insert distinct digests (seeded order) while four look them up: the count
    // never passes 4096, and a digest found answers the verdict it was inserted with.
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> wrong{0};
    std::atomic<uint32_t> overfull{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            uint32_t seed = 777u + t;
            while (!stop) {
                seed = seed * 1103515245u + 12345u;
                const uint32_t n = (seed >> 8) % 40000;
                uint32_t verdict = 7;
                if (cache.Lookup(Numbered(n).bytes, &verdict) && verdict != (n & 1)) {
                    ++wrong;
                }
                overfull += cache.IndexedCount() > 4096;
            }
        });
    }
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&, t] {
            uint32_t seed = 4242u + t;
            for (int i = 0; i < 5000; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const uint32_t n = (seed >> 8) % 40000;
                Insert(Numbered(n), n & 1);
            }
        });
    }
    for (std::thread& thread : writers) {
        thread.join();
    }
    stop = true;
    for (std::thread& thread : readers) {
        thread.join();
    }
    EXPECT_EQ(0u, wrong.load());
    EXPECT_EQ(0u, overfull.load());
    EXPECT_LE(cache.IndexedCount(), 4096u);
    EXPECT_GT(cache.IndexedCount(), 3800u);
}

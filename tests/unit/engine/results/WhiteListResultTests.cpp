/*
 * Checks how white list answers are collected, cached and requested. The entry list filters and
 * bounds what is added, the cache answers for one check at a time, and the request builder turns a
 * bit mask into one entry per check. The parts are tested separately on local objects, so the
 * tests need no set-up and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/results/WhiteListResult.h"

TEST(WhiteListResultEntries, KeepsWantedAnswersInOrderUpToThirtyTwo) {
    WhiteListResultEntries entries;
    // Which results are kept depends on the check: 0 is dropped here for kNFC but kept for kGCL
    // below.
    entries.Add(wlcheck::kNFC, 0);
    entries.Add(wlcheck::kNFC, 2);
    entries.Add(wlcheck::kNFC, 10003);
    EXPECT_EQ(0u, entries.count);
    entries.Add(wlcheck::kNFC, 1);
    entries.Add(wlcheck::kGCL, 0);
    entries.Add(wlcheck::kWFP, 7);
    ASSERT_EQ(3u, entries.count);
    EXPECT_EQ(2u, entries.entries[0].checkCode);
    EXPECT_EQ(1u, entries.entries[0].resultCode);
    EXPECT_EQ(4u, entries.entries[1].checkCode);
    EXPECT_EQ(8u, entries.entries[2].checkCode);
    EXPECT_EQ(7u, entries.entries[2].resultCode);
    // Three entries are present, so the values 0 to 28 fill slots 3 to 31 and the remaining 11 are
    // dropped. Slot 31 therefore holds 28.
    for (int i = 0; i < 40; ++i) {
        entries.Add(wlcheck::kUSL, static_cast<uint32_t>(i));
    }
    EXPECT_EQ(32u, entries.count);
    EXPECT_EQ(28u, entries.entries[31].resultCode);
}

TEST(WhiteListResultEntries, RemoveLastZeroesAndStopsAtEmpty) {
    WhiteListResultEntries entries;
    // On an empty list the count must stay 0 and not wrap around.
    entries.RemoveLast();
    EXPECT_EQ(0u, entries.count);
    entries.Add(wlcheck::kRCL, 1);
    entries.Add(wlcheck::kDSV, 0);
    entries.RemoveLast();
    EXPECT_EQ(1u, entries.count);
    // Slot 1 is now past the count and is read on purpose: removal has to clear it too.
    EXPECT_EQ(0u, entries.entries[1].checkCode);
    EXPECT_EQ(0u, entries.entries[1].resultCode);
    EXPECT_EQ(16u, entries.entries[0].checkCode);
}

TEST(WhiteListResultCache, QueryWritesOnlyTheResultCode) {
    WhiteListResultCache cache;
    cache.filePath = L"C:\\app.exe";
    cache.results[wlcheck::kGCL] = 1;
    WLResultStructEx result;
    // A known fill lets the comparisons find any stray write. A miss returns 2 and leaves the
    // whole structure alone; a hit returns 1.
    std::memset(&result, 0x5A, sizeof(result));
    WLResultStructEx before = result;
    EXPECT_EQ(2u, cache.Query(wlcheck::kWFP, &result));
    EXPECT_EQ(0, std::memcmp(&before, &result, sizeof(result)));
    EXPECT_EQ(1u, cache.Query(wlcheck::kGCL, &result));
    EXPECT_EQ(1u, result.resultCode);
    // The result code takes the first four bytes, so everything after them must still match.
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<uint8_t*>(&before) + 4,
                             reinterpret_cast<uint8_t*>(&result) + 4, sizeof(result) - 4));
}

TEST(WhiteListResultRequest, OneEntryPerSetBitFromBitZeroUp) {
    WhiteListResultEntry request[kMaxWhiteListResultEntries];
    ASSERT_EQ(2u, BuildResultRequest(0x80000001u, request));
    EXPECT_EQ(1u, request[0].checkCode);
    EXPECT_EQ(0x80000000u, request[1].checkCode);
    EXPECT_EQ(0u, request[0].resultCode);
    // The array starts uninitialized, so this holds only if the builder zeroes the slots it does
    // not use.
    EXPECT_EQ(0u, request[2].checkCode);
    EXPECT_EQ(0u, BuildResultRequest(0, request));
    EXPECT_EQ(32u, BuildResultRequest(0xFFFFFFFFu, request));
    EXPECT_EQ(1u << 31, request[31].checkCode);
    // 0x54 is 64 + 16 + 4, so the codes come out as 4, 16, 64, replacing those of the full mask.
    ASSERT_EQ(3u, BuildResultRequest(0x54, request));
    EXPECT_EQ(4u, request[0].checkCode);
    EXPECT_EQ(16u, request[1].checkCode);
    EXPECT_EQ(64u, request[2].checkCode);
}

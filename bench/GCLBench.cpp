// Times the good-company result cache alone: GCLResultCache::Lookup hits in a full cache (4096
// digests), on 1 and 8 threads, each thread walking the digests from a place of its own, beside
// a floor that shares nothing (how far this machine scales now) in the same rounds. The hits
// through the check command and the decisions behind a miss are kxbench_check's and
// kxbench_decision's.
//   kxbench_gcl.exe [milliseconds per figure] [rounds]
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BenchHarness.h"
#include "engine/modules/gcl/GCLResultCache.h"

namespace {

struct Digest {
    uint8_t bytes[GCLResultCache::kDigestBytes];
};

Digest Numbered(uint32_t n) {
    Digest d = {};
    d.bytes[0] = static_cast<uint8_t>(n * 37);
    std::memcpy(d.bytes + 16, &n, sizeof(n));
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    const kxbench::Settings settings = kxbench::SettingsFrom(argc, argv);

    std::atomic<uint64_t> generation{0};
    GCLResultCache cache(generation);
    for (uint32_t n = 0; n < GCLResultCache::kCapacity; ++n) {
        cache.Insert(Numbered(n).bytes, n & 1, generation.load());
    }
    // Every digest of the cache in a scattered order.
    std::vector<Digest> digests;
    for (uint32_t n = 0; n < GCLResultCache::kCapacity; ++n) {
        digests.push_back(Numbered((n * 2654435761u) % GCLResultCache::kCapacity));
    }

    struct alignas(64) Cursor {
        uint32_t next = 0;
        bool allHit = true;
    };
    std::vector<Cursor> cursors(kxbench::kThreads);
    for (int t = 0; t < kxbench::kThreads; ++t) {
        cursors[t].next = static_cast<uint32_t>(t) * 613;
    }
    kxbench::RunScalingCase(
        settings,
        {"GCLResultCache hit (the cache alone)", "floor, unshared work", "unshared",
         kxbench::AtLeast(6)},
        [&](int thread) {
            Cursor& cursor = cursors[thread];
            const Digest& d = digests[cursor.next++ % digests.size()];
            uint32_t verdict = 0;
            if (!cache.Lookup(d.bytes, &verdict)) {
                cursor.allHit = false;
            }
        },
        kxbench::UnsharedWork,
        [&cursors] {
            for (const Cursor& cursor : cursors) {
                if (!cursor.allHit) {
                    return false;
                }
            }
            return true;
        });
    return kxbench::FailedRows() == 0 ? 0 : 1;
}

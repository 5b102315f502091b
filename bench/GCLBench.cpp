// Times the good-company module's two hot roads under Wine, beside the lock they stand on:
//   lock      RecursiveRWLock ReadLock/ReadUnlock pairs (the floor of every cache hit);
//   hit       GCLResultCache hits in a full cache (4096 digests): Contains then Lookup, as the
//             GCL step makes them (three lock holds: a read, a read, a write);
//   decision  KXWLIST_CheckGCL decisions that ask the reference host (recording off) for a
//             file's three signers, the third a good company, over a list of 2 companies (the
//             built-in ones) and of 4096; the file's digest is all zero, so nothing is cached;
//   beside them the floor of a slim lock's shared hold, the good-company test of the three
//   names alone, and the host's signer query alone. Decisions are measured in five interleaved
//   rounds and the best of each kept (the machine is shared).
// Each at 1 and at 8 threads, for a fixed time; figures are totals over all threads.
//   kxbench_gcl.exe [milliseconds per figure]
// Output: "gcl <case> threads=<n> <ops/s> ops/s <ns/op> ns/op" (ns/op: per operation of one
// thread, wall time x threads / operations).
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ReferenceHost.h"
#include "common/PYRXEngineHelper.h"
#include "common/RecursiveRWLock.h"
#include "engine/check/ModuleCheckSteps.h"
#include "engine/owner/CWListModules.h"
#include "engine/patternmgr/GCLPatternManager.h"
#include "engine/results/WLResultStructEx.h"

namespace {

double Now() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Figure {
    double opsPerSecond;
    double nsPerOp;
};

// Runs `work(thread index)` on `threads` threads until `milliseconds` have passed; `work` does
// one operation per call.
Figure Run(int threads, DWORD milliseconds, const std::function<void(int)>& work) {
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::vector<uint64_t> counts(threads * 16, 0);  // spaced: no shared cache lines
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            while (!go) {
                Sleep(0);
            }
            uint64_t done = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                work(t);
                ++done;
            }
            counts[t * 16] = done;
        });
    }
    Sleep(50);
    const double start = Now();
    go = true;
    Sleep(milliseconds);
    stop = true;
    for (std::thread& thread : pool) {
        thread.join();
    }
    const double seconds = Now() - start;
    uint64_t total = 0;
    for (int t = 0; t < threads; ++t) {
        total += counts[t * 16];
    }
    return Figure{static_cast<double>(total) / seconds,
                  seconds * 1e9 * threads / static_cast<double>(total)};
}

void Print(const char* what, int threads, const Figure& figure) {
    std::printf("gcl %-22s threads=%d %12.0f ops/s %10.1f ns/op\n", what, threads,
                figure.opsPerSecond, figure.nsPerOp);
    std::fflush(stdout);
}

struct Digest {
    uint8_t bytes[20];
};

Digest Numbered(uint32_t n) {
    Digest d = {};
    d.bytes[0] = static_cast<uint8_t>(n * 37);
    std::memcpy(d.bytes + 16, &n, sizeof(n));
    return d;
}

void RegisterHost() {
    PYRXEngineHelper::SetPYRXCallFnCallback(
        4, reinterpret_cast<void*>(&refhost::ReferenceHost::QueryInterface));
    PYRXEngineHelper::SetPYRXCallFnCallback(
        5, reinterpret_cast<void*>(&refhost::ReferenceHost::CallFunc));
    PYRXEngineHelper::SetPYRXCallFnCallback(
        6, reinterpret_cast<void*>(&refhost::ReferenceHost::ReleaseInterface));
}

}  // namespace

int main(int argc, char** argv) {
    const DWORD milliseconds = argc > 1 ? static_cast<DWORD>(std::atoi(argv[1])) : 1500;
    const int threadCounts[] = {1, 8};

    RecursiveRWLock lock;
    for (int threads : threadCounts) {
        Print("lock read pair", threads, Run(threads, milliseconds, [&lock](int) {
                  lock.ReadLock();
                  lock.ReadUnlock();
              }));
    }
    // The floor of a cache whose hits take one shared hold of a slim lock (for comparison).
    SRWLOCK slim = SRWLOCK_INIT;
    for (int threads : threadCounts) {
        Print("slim shared pair", threads, Run(threads, milliseconds, [&slim](int) {
                  AcquireSRWLockShared(&slim);
                  ReleaseSRWLockShared(&slim);
              }));
    }

    std::atomic<uint64_t> generation{0};
    GCLResultCache cache(generation);
    for (uint32_t n = 0; n < GCLResultCache::kCapacity; ++n) {
        cache.Insert(Numbered(n).bytes, n & 1, generation.load());
    }
    std::vector<Digest> digests;
    for (uint32_t n = 0; n < GCLResultCache::kCapacity; ++n) {
        digests.push_back(Numbered((n * 2654435761u) % GCLResultCache::kCapacity));
    }
    std::atomic<bool> allHit{true};
    Figure hits[2] = {};
    for (int t = 0; t < 2; ++t) {
        const int threads = threadCounts[t];
        std::vector<uint32_t> next(threads * 16, 0);
        hits[t] = Run(threads, milliseconds, [&](int thread) {
            uint32_t& i = next[thread * 16];
            const Digest& d = digests[(i++ + thread * 613) % digests.size()];
            uint32_t verdict = 0;
            if (!(cache.Contains(d.bytes) && cache.Lookup(d.bytes, &verdict))) {
                allHit = false;
            }
        });
        Print("cache hit (full)", threads, hits[t]);
    }
    std::printf("gcl ratio hits 8 threads / 1 thread: %.4f\n",
                hits[1].opsPerSecond / hits[0].opsPerSecond);

    // The module owner over the reference host, GCL started as the engine starts it.
    refhost::ReferenceHost& host = refhost::ReferenceHost::Instance();
    RegisterHost();
    host.SetRecording(false);
    const std::wstring path = L"C:\\kxbench\\signed.exe";
    refhost::FileStateScript script;
    for (const wchar_t* subject :
         {L"First Signer Ltd", L"Second Signer GmbH", L"Microsoft Corporation"}) {
        script.signers.push_back(
            refhost::HostSigner{subject, true, {0x10, 0x01}, std::vector<uint8_t>(270, 0x5A), {}});
    }
    host.FileState().Script(path, script);
    std::atomic<bool> decided{true};
    {
        OwnerRef owner = CWListModules::Acquire();
        owner->m_AFI.init();
        owner->m_AFI.initialised = 1;  // AFI cannot start itself in this build
        owner->m_GCL.initialize(owner->m_signatureProvider.get(), &KXWLIST_GCL_LoadPatternMgr);
        const uint8_t zero[20] = {};
        // Interleaved rounds, the best of each kept: the machine is shared.
        const int companyCounts[] = {2, 4096};
        Figure best[2][2] = {};
        Figure lookups[2] = {};
        const std::wstring_view names[3] = {L"First Signer Ltd", L"Second Signer GmbH",
                                            L"Microsoft Corporation"};
        for (int round = 0; round < 5; ++round) {
            for (int c = 0; c < 2; ++c) {
                GoodCompanyMap list = GCLClass::DefaultCompanies();
                for (int i = 0; static_cast<int>(list.size()) < companyCounts[c]; ++i) {
                    list.emplace(L"Listed Company " + std::to_wstring(i * 7919 % 100003), 12);
                }
                owner->m_GCL.ReplaceCompanies(list);
                // The good-company test alone: the three names looked up under the list lock.
                const Figure lookup = Run(1, milliseconds / 4, [&](int) {
                    if (owner->m_GCL.FindFirstGoodCompany(names, 3) != 2) {
                        decided = false;
                    }
                });
                if (lookup.opsPerSecond > lookups[c].opsPerSecond) {
                    lookups[c] = lookup;
                }
                for (int t = 0; t < 2; ++t) {
                    const Figure figure = Run(threadCounts[t], milliseconds, [&](int) {
                        WLResultStructEx result;
                        if (KXWLIST_CheckGCL(path.c_str(), zero, 0x54, 0, &result, 0x44) !=
                                wlstatus::kSuccess ||
                            result.resultCode != 1) {
                            decided = false;
                        }
                    });
                    if (figure.opsPerSecond > best[c][t].opsPerSecond) {
                        best[c][t] = figure;
                    }
                }
            }
        }
        for (int c = 0; c < 2; ++c) {
            const std::string what = "3-name lookup, " + std::to_string(companyCounts[c]) + " cos";
            Print(what.c_str(), 1, lookups[c]);
        }
        for (int c = 0; c < 2; ++c) {
            for (int t = 0; t < 2; ++t) {
                const std::string what = "decision, " + std::to_string(companyCounts[c]) + " cos";
                Print(what.c_str(), threadCounts[t], best[c][t]);
            }
        }
        std::printf("gcl ratio decisions 8 threads / 1 thread: %.2f (2 companies), %.2f (4096)\n",
                    best[0][1].opsPerSecond / best[0][0].opsPerSecond,
                    best[1][1].opsPerSecond / best[1][0].opsPerSecond);
        std::printf("gcl ratio decision time 4096 / 2 companies, 1 thread: %.3f\n",
                    best[1][0].nsPerOp / best[0][0].nsPerOp);
        // The host's part alone: the file-state front's signer query, three signers.
        for (int threads : threadCounts) {
            Print("host signer query", threads, Run(threads, milliseconds, [&](int) {
                      SignerInfoList signers;
                      signers.signers.resize(1);
                      owner->m_fileStatCache.QuerySignInfoByPath(path.c_str(), 0, &signers);
                  }));
        }
        std::printf("gcl host signer queries: %u\n", host.FileState().SignerQueries());
        CWListModules::Delete(std::move(owner));
    }
    std::printf("every lookup hit: %s, every check decided GCL: %s\n", allHit ? "yes" : "NO",
                decided ? "yes" : "NO");
    return allHit && decided ? 0 : 1;
}

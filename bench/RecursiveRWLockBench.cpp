// Times RecursiveRWLock's read pair (ReadLock then ReadUnlock) on 1 and 8 threads beside a bare
// SRWLOCK's shared pair, the floor of a lock that readers share, in the same rounds; and, for a
// reader, the nested read pair inside a held read (the count-only path).
//   kxbench_lock.exe [milliseconds per figure] [rounds]
#include <windows.h>

#include <cstdio>

#include "BenchHarness.h"
#include "common/RecursiveRWLock.h"

int main(int argc, char** argv) {
    const kxbench::Settings settings = kxbench::SettingsFrom(argc, argv);
    RecursiveRWLock lock;
    SRWLOCK slim = SRWLOCK_INIT;

    kxbench::Scaling pairs;
    kxbench::Scaling slimPairs;
    kxbench::MeasureScaling(
        settings,
        [&lock](int) {
            lock.ReadLock();
            lock.ReadUnlock();
        },
        [&slim](int) {
            AcquireSRWLockShared(&slim);
            ReleaseSRWLockShared(&slim);
        },
        pairs, slimPairs);
    kxbench::PrintScaling("RecursiveRWLock read pair", pairs);
    kxbench::PrintScaling("SRWLOCK shared pair", slimPairs);

    lock.ReadLock();
    const kxbench::Rate nested = kxbench::RunFor(1, settings.milliseconds, [&lock](int) {
        lock.ReadLock();
        lock.ReadUnlock();
    });
    lock.ReadUnlock();
    std::printf("nested read pair inside a held read: %.1f ns\n", 1e9 / nested.perSecond);

    // Every read was given back: a write is granted at once (a hold left behind would make
    // this wait for ever).
    lock.WriteLock();
    lock.WriteUnlock();

    const double overSlim = pairs.eight.perSecond / slimPairs.eight.perSecond;
    kxbench::Row("RecursiveRWLock read pair, 8 threads over SRWLOCK shared pair's",
                 kxbench::RateText(pairs.one.perSecond), kxbench::RateText(pairs.eight.perSecond),
                 kxbench::RateText(slimPairs.eight.perSecond) + " SRWLOCK",
                 kxbench::TimesText(overSlim), kxbench::AtLeast(0.5), overSlim);
    return kxbench::FailedRows() == 0 ? 0 : 1;
}

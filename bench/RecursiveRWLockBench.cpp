// Times RecursiveRWLock: uncontended ReadLock/ReadUnlock pairs on one thread, and read
// throughput of 8 threads taking reads at once.
//   kxbench_lock.exe [pairs per thread]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/RecursiveRWLock.h"

namespace {

// The tick difference is divided by the counter's ticks per second: at 10,000,000 ticks per
// second, 5,000,000 ticks make 0.5 s.
double Seconds(LARGE_INTEGER start, LARGE_INTEGER end) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(end.QuadPart - start.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

// The input of one ReaderThread. The jobs share one lock and one start event, and each must
// outlive its thread, which works through a pointer to it.
struct ReaderJob {
    RecursiveRWLock* lock;
    long pairs;
    HANDLE start;
};

// Waits for the start event before the first pair, so that creating the thread stays out of the
// measured time.
DWORD WINAPI ReaderThread(void* argument) {
    auto* job = static_cast<ReaderJob*>(argument);
    WaitForSingleObject(job->start, INFINITE);
    for (long i = 0; i < job->pairs; ++i) {
        job->lock->ReadLock();
        job->lock->ReadUnlock();
    }
    return 0;
}

// The floor of the lock's design: the two critical-section entries that every read pair
// makes, with nothing else.
struct SectionJob {
    CRITICAL_SECTION* section;
    long pairs;
    HANDLE start;
};

// The same frame as ReaderThread. The section is free between the two entries, so another thread
// can get in there.
DWORD WINAPI SectionThread(void* argument) {
    auto* job = static_cast<SectionJob*>(argument);
    WaitForSingleObject(job->start, INFINITE);
    for (long i = 0; i < job->pairs; ++i) {
        EnterCriticalSection(job->section);
        LeaveCriticalSection(job->section);
        EnterCriticalSection(job->section);
        LeaveCriticalSection(job->section);
    }
    return 0;
}

// Runs one thread per job and returns the time from the signal until the last thread ends. The
// routine must cast its argument to the same Job type, since the compiler can't check that through
// the void pointer. The event must be unsignalled on entry.
template <typename Job>
double RunThreads(std::vector<Job>& jobs, LPTHREAD_START_ROUTINE routine, HANDLE go) {
    std::vector<HANDLE> threads;
    for (auto& job : jobs) {
        threads.push_back(CreateThread(nullptr, 0, routine, &job, 0, nullptr));
    }
    // Gives the new threads time to reach their wait. One that is still starting when the event is
    // set would add its start-up to the measured time.
    Sleep(50);
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    SetEvent(go);
    // Waits for all threads, so the slowest one sets the result. One such call takes at most 64
    // handles.
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    QueryPerformanceCounter(&end);
    for (HANDLE thread : threads) {
        CloseHandle(thread);
    }
    // The event is manual-reset and stays signalled. Without this the threads of the next run
    // would begin before its clock starts.
    ResetEvent(go);
    return Seconds(start, end);
}

}  // namespace

int main(int argc, char** argv) {
    const long pairs = argc > 1 ? std::atol(argv[1]) : 2000000;
    RecursiveRWLock lock;

    // Warm-up, then one thread alone.
    for (long i = 0; i < pairs / 10; ++i) {
        lock.ReadLock();
        lock.ReadUnlock();
    }
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    for (long i = 0; i < pairs; ++i) {
        lock.ReadLock();
        lock.ReadUnlock();
    }
    QueryPerformanceCounter(&end);
    const double single = Seconds(start, end);
    // Example: 2,000,000 pairs in 0.05 s are 25 ns per pair.
    std::printf("uncontended ReadLock/ReadUnlock: %ld pairs in %.3f s, %.1f ns per pair\n", pairs,
                single, single * 1e9 / static_cast<double>(pairs));

    // Nested read inside a held read (the count-only path).
    lock.ReadLock();
    QueryPerformanceCounter(&start);
    for (long i = 0; i < pairs; ++i) {
        lock.ReadLock();
        lock.ReadUnlock();
    }
    QueryPerformanceCounter(&end);
    // Gives back the outer read after the clock has stopped. The idle check at the end counts on
    // it.
    lock.ReadUnlock();
    const double nested = Seconds(start, end);
    std::printf("nested ReadLock/ReadUnlock:      %ld pairs in %.3f s, %.1f ns per pair\n", pairs,
                nested, nested * 1e9 / static_cast<double>(pairs));

    constexpr int kThreads = 8;
    // Manual-reset, so that one SetEvent releases all eight threads; an auto-reset event would
    // release just one.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<ReaderJob> jobs(kThreads, ReaderJob{&lock, pairs, go});
    const double contended = RunThreads(jobs, &ReaderThread, go);
    // The time per pair below is wall time over the pairs of all threads. With 2,000,000 pairs
    // each, 16,000,000 pairs in 0.8 s give 20 M pairs/s and 50 ns per pair, although each thread
    // spends 400 ns on one of its own.
    const double total = static_cast<double>(pairs) * kThreads;
    std::printf("%d threads reading:               %.0f pairs in %.3f s, %.2f M pairs/s, "
                "%.1f ns per pair\n",
                kThreads, total, contended, total / contended / 1e6, contended * 1e9 / total);

    CRITICAL_SECTION section;
    // Takes the spin count from the lock's own constant, so that a difference in spinning does not
    // blur the comparison.
    InitializeCriticalSectionAndSpinCount(&section, RecursiveRWLock::kSpinCount);
    std::vector<SectionJob> sectionJobs(kThreads, SectionJob{&section, pairs, go});
    const double bare = RunThreads(sectionJobs, &SectionThread, go);
    DeleteCriticalSection(&section);
    std::printf("%d threads, two bare critical-section entries per pair: %.2f M pairs/s, "
                "%.1f ns per pair\n",
                kThreads, total / bare / 1e6, bare * 1e9 / total);
    CloseHandle(go);

    // All reader threads have ended by now, so the snapshot can't change under the check. A count
    // left over or an event still present makes the exit code 1.
    const RecursiveRWLock::State state = lock.Snapshot();
    const bool idle = state.readerCount == 0 && state.writerCount == 0 &&
                      state.threadsHolding == 0 && !state.readerEventPresent &&
                      !state.writerEventPresent;
    std::printf("lock idle afterwards: %s\n", idle ? "yes" : "NO");
    return idle ? 0 : 1;
}

// Times a check answered from stored results through command 0x2100005 of kestrum.dll, loaded
// by the reference host in its benchmark mode: the caller gives the file's SHA-1, the check
// code is 0x3E and the host holds {8,2}, {16,2}, {4,2}, {2,1} for the file, so NFC decides from
// the store and nothing is stored. One thread, then 8 threads with a file each; beside it the
// host's own floor: the same result-store read made straight into the host.
//   kxbench_check.exe [checks per batch] [batches]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ReferenceHost.h"
#include "common/PyrxHostRecords.h"

namespace {

constexpr uint32_t kCheckFileByFullPathEx = 0x2100005;
constexpr uint32_t kCheckCode = 0x3E;
constexpr int kThreads = 8;

int64_t Now() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

double Frequency() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(frequency.QuadPart);
}

std::wstring FilePath(int index) {
    return L"C:\\bench\\stored\\file_" + std::to_wstring(index) + L".exe";
}

// The 584-byte input of 0x2100005 for one file, with its SHA-1.
std::vector<uint8_t> CheckInput(const std::wstring& path) {
    std::vector<uint8_t> input(584, 0);
    std::memcpy(input.data() + 16, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    for (int i = 0; i < 20; ++i) {
        input[552 + i] = static_cast<uint8_t>(i + 1);
    }
    std::memcpy(input.data() + 572, &kCheckCode, sizeof(kCheckCode));
    return input;
}

struct Timing {
    double medianNanoseconds = 0;   // per operation, median over the batches of one thread
    double wallSeconds = 0;         // from the start signal to the last thread's end
    long long operations = 0;       // all threads together
    double summedRates = 0;         // operations per second of each thread over its own time
    bool answered = true;           // every check allowed by NFC
};

using Operation = bool (*)(int index, void* state);

// One per thread, each on cache lines of its own: the measured loop writes nothing that another
// thread reads.
struct alignas(64) ThreadState {
    int index = 0;
    void* state = nullptr;
    std::vector<double> batchNanoseconds;
    bool answered = true;
};

Timing Run(int threads, int perBatch, int batches, Operation operation,
           std::vector<void*>& states) {
    std::vector<ThreadState> jobs(static_cast<size_t>(threads));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    const double frequency = Frequency();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        jobs[t].index = t;
        jobs[t].state = states[t];
        workers.emplace_back([&, t] {
            ThreadState& job = jobs[t];
            ready.fetch_add(1);
            while (!go.load()) {
            }
            bool answered = true;
            std::vector<double> batchNanoseconds;
            batchNanoseconds.reserve(static_cast<size_t>(batches));
            for (int b = 0; b < batches; ++b) {
                const int64_t start = Now();
                for (int i = 0; i < perBatch; ++i) {
                    answered = operation(job.index, job.state) && answered;
                }
                batchNanoseconds.push_back(static_cast<double>(Now() - start) * 1e9 /
                                           frequency / perBatch);
            }
            job.answered = answered;
            job.batchNanoseconds = std::move(batchNanoseconds);
        });
    }
    while (ready.load() != threads) {
    }
    const int64_t start = Now();
    go.store(true);
    for (std::thread& worker : workers) {
        worker.join();
    }
    Timing timing;
    timing.wallSeconds = static_cast<double>(Now() - start) / frequency;
    timing.operations = static_cast<long long>(threads) * perBatch * batches;
    std::vector<double> medians;
    for (ThreadState& job : jobs) {
        double ownSeconds = 0;
        for (double nanoseconds : job.batchNanoseconds) {
            ownSeconds += nanoseconds * perBatch / 1e9;
        }
        timing.summedRates += static_cast<double>(perBatch) * batches / ownSeconds;
        std::sort(job.batchNanoseconds.begin(), job.batchNanoseconds.end());
        medians.push_back(job.batchNanoseconds[job.batchNanoseconds.size() / 2]);
        timing.answered = timing.answered && job.answered;
    }
    std::sort(medians.begin(), medians.end());
    timing.medianNanoseconds = medians[medians.size() / 2];
    return timing;
}

struct alignas(64) CheckState {
    std::vector<uint8_t> input;
    std::vector<uint8_t> output = std::vector<uint8_t>(1232, 0);
};

const refhost::KestrumApi* g_api = nullptr;

bool CheckOnce(int, void* raw) {
    auto* state = static_cast<CheckState*>(raw);
    uint64_t outSize = state->output.size();
    const uint32_t status = g_api->ExecuteCommand(nullptr, kCheckFileByFullPathEx,
                                                  state->input.data(), state->input.size(),
                                                  state->output.data(), &outSize);
    uint32_t resultCode = 0;
    uint32_t matched = 0;
    std::memcpy(&resultCode, state->output.data() + 560, 4);
    std::memcpy(&matched, state->output.data() + 564, 4);
    return status == 0x20000000 && resultCode == 1 && matched == 2;
}

struct alignas(64) HostState {
    std::wstring path;
};

// The host's side of one check: the interface, the read of the file's stored results for the
// five module bits of 0x3E, and the release, as the module makes them.
bool HostReadOnce(int, void* raw) {
    auto* state = static_cast<HostState*>(raw);
    PyrxInterfaceData* handle = refhost::ReferenceHost::QueryInterface(40002, 400021);
    WhiteListResultEntry entries[32] = {{2, 0}, {4, 0}, {8, 0}, {16, 0}, {32, 0}};
    PyrxWlResultParams params{state->path.c_str(), 5, entries};
    uint32_t outputSize = 0;
    const int32_t status = refhost::ReferenceHost::CallFunc(handle, kPyrxGetWlResult, &params,
                                                            sizeof(params), nullptr, &outputSize);
    refhost::ReferenceHost::ReleaseInterface(handle);
    return status == 0 && params.count == 4;
}

void Report(const char* what, const Timing& one, const Timing& eight) {
    const double throughputOne = one.operations / one.wallSeconds;
    const double throughputEight = eight.operations / eight.wallSeconds;
    std::printf("%s\n", what);
    std::printf("  1 thread : median %8.1f ns per operation, %10.0f operations/s%s\n",
                one.medianNanoseconds, throughputOne, one.answered ? "" : "  (WRONG ANSWERS)");
    std::printf("  8 threads: median %8.1f ns per operation, %10.0f operations/s%s\n",
                eight.medianNanoseconds, throughputEight, eight.answered ? "" : "  (WRONG ANSWERS)");
    std::printf("  8-thread over 1-thread throughput: %.2fx (wall clock), %.2fx (each thread over its "
                "own time)\n",
                throughputEight / throughputOne, eight.summedRates / one.summedRates);
}

}  // namespace

int main(int argc, char** argv) {
    const int perBatch = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int batches = argc > 2 ? std::atoi(argv[2]) : 25;

    refhost::ReferenceHost& host = refhost::ReferenceHost::Instance();
    if (!host.Load()) {
        std::fwprintf(stderr, L"cannot load the module: %ls\n", host.LastError().c_str());
        return 2;
    }
    g_api = &host.Api();
    host.RegisterCallbacks();
    const uint32_t initialised = g_api->Initialize(0);
    host.SetBenchmarkMode(true);

    std::vector<CheckState> checks(kThreads);
    std::vector<HostState> reads(kThreads);
    std::vector<void*> checkStates;
    std::vector<void*> readStates;
    for (int t = 0; t < kThreads; ++t) {
        const std::wstring path = FilePath(t);
        host.StoreResults(path, {{8, 2}, {16, 2}, {4, 2}, {2, 1}});
        checks[t].input = CheckInput(path);
        reads[t].path = path;
        checkStates.push_back(&checks[t]);
        readStates.push_back(&reads[t]);
    }
    std::printf("kestrum.dll initialised: status 0x%08X; %d checks per batch, %d batches\n",
                initialised, perBatch, batches);

    // Warm-up, then the measured runs.
    Run(kThreads, perBatch / 10 + 1, 2, &CheckOnce, checkStates);
    const Timing checkOne = Run(1, perBatch, batches, &CheckOnce, checkStates);
    const Timing checkEight = Run(kThreads, perBatch, batches, &CheckOnce, checkStates);
    const Timing hostOne = Run(1, perBatch, batches, &HostReadOnce, readStates);
    const Timing hostEight = Run(kThreads, perBatch, batches, &HostReadOnce, readStates);

    Report("check from stored results, 0x2100005 through KXWL_ExecuteCommand:", checkOne, checkEight);
    Report("host floor: the result-store read alone, straight into the reference host:", hostOne,
           hostEight);

    // Nothing was stored by the checks: the host still holds exactly the four answers.
    bool untouched = true;
    for (int t = 0; t < kThreads; ++t) {
        untouched = untouched && host.StoredResults(FilePath(t)).size() == 4;
    }
    std::printf("stored results untouched by the checks: %s\n", untouched ? "yes" : "NO");

    host.SetBenchmarkMode(false);
    g_api->DeInitialize();
    host.UnregisterCallbacks();
    g_api->DeleteInstance();
    host.Unload();
    return checkOne.answered && checkEight.answered && untouched ? 0 : 1;
}

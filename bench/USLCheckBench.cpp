// Times USLClass::checkOnUSL over two ready sets of 5,000 folders each, with 100-character
// paths that lie in the second set or in neither, on 1 and on 8 threads, beside a floor in the
// same run: the same upper-casing and ordered-set searches over the same folders, without the
// sets' locks. Each figure is the best of five rounds.
//   kxbench_usl.exe [checks per thread]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/UniqueHandle.h"
#include "engine/modules/usl/USLClass.h"
#include "engine/modules/usl/USLPathText.h"

namespace {

constexpr int kFoldersPerSet = 5000;
// The length that MakePaths pads to. USLClass::kPathChars is a separate limit, which sizes the
// buffer in FloorCheck.
constexpr std::size_t kPathChars = 100;
constexpr int kPaths = 1000;
constexpr int kRounds = 5;

double Seconds(LARGE_INTEGER start, LARGE_INTEGER end) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(end.QuadPart - start.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

// The format must take one int. The last character is set by hand because _snwprintf leaves the
// text unterminated when it fills the buffer.
std::wstring Numbered(const wchar_t* format, int number) {
    wchar_t text[64];
    _snwprintf(text, 64, format, number);
    text[63] = L'\0';
    return text;
}

// Folders in set order, as a finished pass leaves them.
USLFolders MakeFolders(const wchar_t* format) {
    USLFolders folders;
    for (int i = 0; i < kFoldersPerSet; ++i) {
        // The formats pad the number to five digits, so the order of the numbers is also the order
        // of the text: VENDOR00009 comes before VENDOR00010.
        USLClass::MergeNewFolderToList(Numbered(format, i), folders);
    }
    return folders;
}

// Fills a set through its own publishing call. The callback copies the folders, so the caller's
// list stays intact for the floor. The event passed in is never signalled here.
void Publish(USLFolderSet& set, const USLFolders& folders) {
    set.Create();
    UniqueEvent running(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    set.PublishPass(running.Get(), [&](USLFolders& into) { into = folders; });
}

// 100-character paths below a folder of `format` (every seventh), in lower case.
std::vector<std::wstring> MakePaths(const wchar_t* format) {
    std::vector<std::wstring> paths;
    for (int i = 0; i < kPaths; ++i) {
        // Steps of 7 modulo 5,000 spread the paths over the set without repeating a folder within
        // the 1,000: index 999 gives folder 1993.
        std::wstring path = Numbered(format, (i * 7) % kFoldersPerSet) + L"bin\\";
        for (wchar_t& c : path) {
            // Lower case gives the upper-casing in the check and in the floor real work to do.
            c = static_cast<wchar_t>(towlower(c));
        }
        while (path.size() < kPathChars - 4) {
            path += L'x';
        }
        path += L".exe";
        paths.push_back(path);
    }
    return paths;
}

// The floor: what every check does at least, without the locks.
bool FloorMatches(const USLFolders& set, std::wstring_view upper) {
    auto it = set.upper_bound(upper);
    // Every folder sorts after the path, or the set is empty; there is no element to step back to.
    if (it == set.begin()) {
        return false;
    }
    --it;
    return upper.size() >= it->size() && upper.compare(0, it->size(), *it) == 0;
}

// Cuts the path at USLClass::kPathChars so that it fits the buffer. A match in the first set would
// skip the second search, but the workloads have none there, so both searches run each time.
uint32_t FloorCheck(const USLFolders& first, const USLFolders& second, const wchar_t* path) {
    wchar_t upper[USLClass::kPathChars + 1];
    const std::size_t length = wcsnlen(path, USLClass::kPathChars);
    usltext::UpperCaseInto(path, length, upper);
    const std::wstring_view view(upper, length);
    return FloorMatches(first, view) || FloorMatches(second, view) ? 1 : 0;
}

// The input and result of one thread. The pointers refer to data that the threads only read and
// that main keeps alive; floor selects FloorCheck instead of checkOnUSL.
struct Job {
    const USLClass* usl;
    const USLFolders* first;
    const USLFolders* second;
    const std::vector<std::wstring>* paths;
    long checks;
    bool floor;
    HANDLE start;
    long matched;
};

DWORD WINAPI CheckThread(void* argument) {
    auto* job = static_cast<Job*>(argument);
    WaitForSingleObject(job->start, INFINITE);
    // Counted in a local and stored once at the end, so that threads don't keep writing to
    // neighbouring jobs in the same vector during the run.
    long matched = 0;
    const std::size_t count = job->paths->size();
    for (long i = 0; i < job->checks; ++i) {
        const wchar_t* path = (*job->paths)[static_cast<std::size_t>(i) % count].c_str();
        matched += job->floor ? FloorCheck(*job->first, *job->second, path)
                              : job->usl->checkOnUSL(path);
    }
    job->matched = matched;
    return 0;
}

// Checks per second of `threads` threads.
double Run(Job job, int threads, long* matched) {
    UniqueEvent go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    job.start = go.Get();
    // Copied after the start event is set, so each thread's job carries it. The vector must not
    // grow from here on, since the threads hold pointers to its elements.
    std::vector<Job> jobs(threads, job);
    std::vector<UniqueThread> workers;
    // The wait needs a plain array of handles; the workers keep ownership and close them.
    std::vector<HANDLE> handles;
    for (Job& each : jobs) {
        workers.emplace_back(CreateThread(nullptr, 0, &CheckThread, &each, 0, nullptr));
        handles.push_back(workers.back().Get());
    }
    Sleep(50);
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    SetEvent(go.Get());
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
    QueryPerformanceCounter(&end);
    *matched = 0;
    for (const Job& each : jobs) {
        *matched += each.matched;
    }
    // Example: 400,000 checks on each of 8 threads in 0.5 s are 6,400,000 checks per second.
    return static_cast<double>(job.checks) * threads / Seconds(start, end);
}

}  // namespace

int main(int argc, char** argv) {
    const long checks = argc > 1 ? std::atol(argv[1]) : 400000;
    const USLFolders install = MakeFolders(L"C:\\PROGRAM FILES\\VENDOR%05d\\");
    const USLFolders uninstall = MakeFolders(L"D:\\APPS\\PRODUCT%05d\\");
    USLClass usl;
    Publish(usl.InstallSet(), install);
    Publish(usl.UninstallSet(), uninstall);

    // The expected value is the sum that one check adds: 1 for a path in a set, 0 for one in
    // neither.
    struct Workload {
        const char* name;
        std::vector<std::wstring> paths;
        long expectedPerCheck;
    };
    const Workload workloads[] = {
        {"in the second set", MakePaths(L"D:\\APPS\\PRODUCT%05d\\"), 1},
        {"in neither set", MakePaths(L"E:\\OTHER\\ITEM%05d\\"), 0},
    };
    bool ok = true;
    std::printf("checkOnUSL, %d folders per set, %zu-character paths, %ld checks per thread\n",
                kFoldersPerSet, kPathChars, checks);
    for (const Workload& workload : workloads) {
        Job job{&usl, &install, &uninstall, &workload.paths, checks, false, nullptr, 0};
        // The best of several rounds, check and floor taking turns, so that other load on
        // the machine weighs on both alike.
        double rate[2][2] = {};  // [floor?][8 threads?]
        for (int round = 0; round < kRounds; ++round) {
            for (int wide = 0; wide < 2; ++wide) {
                for (int floor = 0; floor < 2; ++floor) {
                    const int threads = wide ? 8 : 1;
                    job.floor = floor != 0;
                    long matched = 0;
                    const double measured = Run(job, threads, &matched);
                    rate[floor][wide] = std::max(rate[floor][wide], measured);
                    // Every round is verified, the floor's too: 400,000 checks on 8 threads must
                    // add up to 3,200,000 in the first workload and to 0 in the second.
                    ok = ok && matched == workload.expectedPerCheck * checks * threads;
                }
            }
        }
        std::printf("%s:\n", workload.name);
        // The time ratio is the floor's rate over the check's, since time is the inverse of rate:
        // 2,000,000/s against 1,000,000/s gives 2.00x.
        std::printf("  1 thread : check %.0f/s (%.2f us), floor %.0f/s (%.2f us), check/floor "
                    "time %.2fx\n",
                    rate[0][0], 1e6 / rate[0][0], rate[1][0], 1e6 / rate[1][0],
                    rate[1][0] / rate[0][0]);
        // These ratios show scaling: 8.00x would mean that eight threads don't slow each other at
        // all.
        std::printf("  8 threads: check %.0f/s, floor %.0f/s; check 8 threads / 1 thread "
                    "%.2fx, floor %.2fx\n",
                    rate[0][1], rate[1][1], rate[0][1] / rate[0][0], rate[1][1] / rate[1][0]);
    }
    std::printf("answers as expected: %s\n", ok ? "yes" : "NO");
    return ok ? 0 : 1;
}

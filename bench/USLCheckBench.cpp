// Times USLClass::checkOnUSL over two ready sets of 5,000 folders each, with 100-character
// paths that lie in the second set or in neither, on 1 and on 8 threads, beside a floor in the
// same rounds: the same upper-casing and ordered-set searches over the same folders, without
// the sets' locks.
//   kxbench_usl.exe [milliseconds per figure] [rounds]
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "BenchHarness.h"
#include "common/UniqueHandle.h"
#include "engine/modules/usl/USLClass.h"
#include "engine/modules/usl/USLPathText.h"

namespace {

constexpr int kFoldersPerSet = 5000;
constexpr std::size_t kPathChars = 100;
constexpr int kPaths = 1000;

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

struct Workload {
    const char* name;
    std::vector<std::wstring> paths;
    uint32_t expected;
};

// Each thread walks the paths from a place of its own.
struct alignas(64) Walk {
    std::size_t next = 0;
    bool answered = true;
};

}  // namespace

int main(int argc, char** argv) {
    const kxbench::Settings settings = kxbench::SettingsFrom(argc, argv);
    const USLFolders install = MakeFolders(L"C:\\PROGRAM FILES\\VENDOR%05d\\");
    const USLFolders uninstall = MakeFolders(L"D:\\APPS\\PRODUCT%05d\\");
    USLClass usl;
    Publish(usl.InstallSet(), install);
    Publish(usl.UninstallSet(), uninstall);

    const Workload workloads[] = {
        {"in the second set", MakePaths(L"D:\\APPS\\PRODUCT%05d\\"), 1},
        {"in neither set", MakePaths(L"E:\\OTHER\\ITEM%05d\\"), 0},
    };
    std::printf("checkOnUSL, %d folders per set, %zu-character paths\n", kFoldersPerSet,
                kPathChars);
    for (const Workload& workload : workloads) {
        std::vector<Walk> walks(kxbench::kThreads);
        for (int t = 0; t < kxbench::kThreads; ++t) {
            walks[t].next = static_cast<std::size_t>(t) * 97;
        }
        auto path = [&](int thread) {
            Walk& walk = walks[thread];
            return workload.paths[walk.next++ % workload.paths.size()].c_str();
        };
        auto check = [&](int thread) {
            if (usl.checkOnUSL(path(thread)) != workload.expected) {
                walks[thread].answered = false;
            }
        };
        auto floorCheck = [&](int thread) {
            if (FloorCheck(install, uninstall, path(thread)) != workload.expected) {
                walks[thread].answered = false;
            }
        };
        kxbench::Scaling checks;
        kxbench::Scaling floor;
        kxbench::MeasureScaling(settings, check, floorCheck, checks, floor);
        bool answered = true;
        for (const Walk& walk : walks) {
            answered = answered && walk.answered;
        }
        const std::string name = std::string("USL check, a path ") + workload.name;
        kxbench::PrintScaling(name, checks);
        kxbench::PrintScaling("the same without the sets' locks", floor);
        const double overFloor = floor.one.perSecond / checks.one.perSecond;
        kxbench::Row(name + ", 1 thread's time over the floor's",
                     kxbench::RateText(checks.one.perSecond), "-",
                     kxbench::RateText(floor.one.perSecond) + " floor",
                     kxbench::TimesText(overFloor), kxbench::AtMost(1.25), overFloor, answered);
        kxbench::ScalingRow(name, checks, floor, "no locks", kxbench::AtLeast(3), answered);
    }
    return kxbench::FailedRows() == 0 ? 0 : 1;
}

// The command interface singleton: made once for racing first calls, and kept whole for the
// exports still running on it after KXWL_DeleteInstance.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "ProcessLogCapture.h"
#include "engine/api/CWListAPI.h"
#include "engine/api/WLCommandIds.h"

TEST(CommandInterface, OneInstanceWhenFirstCallsRace) {
    CWListAPI::DeleteWListAPIInstance();
    constexpr int kThreads = 16;
    std::atomic<int> ready{0};
    std::vector<CWListAPI*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) {
            }
            seen[t] = CWListAPI::WListAPIInstance();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(1u, std::set<CWListAPI*>(seen.begin(), seen.end()).size());
    EXPECT_EQ(g_pWListAPI.load(), seen[0]);
}

namespace {

// The "instance address" lines written under `function`.
int InstanceLines(const ProcessLogCapture& log, const std::wstring& function) {
    int lines = 0;
    for (const std::wstring& line : log.Lines()) {
        lines += line.find(L"[" + function + L"]: instance address = 0x") != std::wstring::npos;
    }
    return lines;
}

}  // namespace

TEST(CommandInterface, DeletedInstanceStaysWholeUntilUnload) {
    CWListAPI* old = CWListAPI::WListAPIInstance();
    ProcessLogCapture log(40);
    CWListAPI::DeleteWListAPIInstance();
    EXPECT_EQ(nullptr, g_pWListAPI.load());
    EXPECT_EQ(1, InstanceLines(log, L"CWListAPI::DeleteWListAPIInstance"));
    // An export that read the pointer before still runs on a whole object.
    uint32_t value = 0;
    EXPECT_EQ(0x20000000u, old->GetFlagConfig(wlflag::kGetWFP, &value));
    EXPECT_EQ(1u, value);
    // The next use makes a new instance; the old one is freed only at unload.
    CWListAPI* fresh = CWListAPI::WListAPIInstance();
    EXPECT_NE(old, fresh);
    EXPECT_EQ(1, InstanceLines(log, L"CWListAPI::CWListAPI"));
    EXPECT_EQ(0, InstanceLines(log, L"CWListAPI::~CWListAPI"));
    CWListAPI::FreeRetiredInstances();
    EXPECT_EQ(1, InstanceLines(log, L"CWListAPI::~CWListAPI"));
}

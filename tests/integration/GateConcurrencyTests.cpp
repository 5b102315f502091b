// The request gate seen from the host: closed before initialisation and after
// de-initialisation, never entered once closed, and counted back to closed under load.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <thread>
#include <vector>

#include "KestrumFixture.h"

using namespace wlstatus;

class Gate : public KestrumTest {};

TEST_F(Gate, RequestsBeforeInitialiseAreRefusedUntouched) {
    uint8_t output[584];
    uint64_t outSize = 584;
    EXPECT_EQ(kNotReady, api().ExecuteCommand(nullptr, 0x2100214, nullptr, 0, output, &outSize));
    EXPECT_EQ(584u, outSize);
    uint8_t event[200] = {};
    EXPECT_EQ(kNotReady, api().DispatchEvent(event));
    EXPECT_EQ(kNotReady, api().DeInitialize());
}

TEST_F(Gate, InitialiseOpensEvenWhenAModuleFails) {
    // NFC cannot start without the host's rating function: initialisation answers partial
    // success, and the gate opens all the same.
    EXPECT_EQ(kPartialSuccess, InitializeModuleWithoutRating());
    uint64_t outSize = 584;
    EXPECT_EQ(kNotSupported, api().ExecuteCommand(nullptr, 0x2100214, nullptr, 0, nullptr, &outSize));
    EXPECT_EQ(0u, outSize);
    // A second initialisation leaves it open.
    EXPECT_EQ(kPartialSuccess, api().Initialize(0));
    EXPECT_EQ(kNotSupported, api().ExecuteCommand(nullptr, 0x2100214, nullptr, 0, nullptr, &outSize));
    EXPECT_EQ(kSuccess, api().DeInitialize());
    EXPECT_EQ(kNotReady, api().ExecuteCommand(nullptr, 0x2100214, nullptr, 0, nullptr, &outSize));
    EXPECT_EQ(kNotReady, api().DeInitialize());
}

TEST_F(Gate, NothingEntersAfterTheCloseUnderLoad) {
    InitializeModule();
    constexpr int kThreads = 12;
    std::atomic<bool> closed{false};
    std::atomic<bool> stop{false};
    std::atomic<int> admittedAfterClose{0};
    std::atomic<long> admitted{0};
    std::atomic<long> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                const bool closedBefore = closed.load();
                uint64_t outSize = 584;
                const uint32_t status =
                    api().ExecuteCommand(nullptr, 0x2100214, nullptr, 0, nullptr, &outSize);
                if (status == kNotReady) {
                    ++refused;
                    EXPECT_EQ(584u, outSize);
                } else {
                    ++admitted;
                    EXPECT_EQ(kNotSupported, status);
                    if (closedBefore) {
                        ++admittedAfterClose;
                    }
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Closing succeeds at a moment with no request in flight: a few seconds at most.
    const auto start = std::chrono::steady_clock::now();
    const uint32_t status = api().DeInitialize();
    closed = true;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(kSuccess, status);
    EXPECT_LT(elapsed, std::chrono::seconds(30));
    EXPECT_GT(admitted.load(), 0);
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(0, admittedAfterClose.load());
    EXPECT_EQ(kNotReady, api().DeInitialize());
    // Open again: the count came back to exactly -1, so it opens to 0 and closes at once.
    InitializeModule();
    EXPECT_EQ(kSuccess, api().DeInitialize());
}

// The request gate's four operations, and KXWL_DeInitialize against requests in flight.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ProcessLogCapture.h"
#include "engine/RequestGate.h"
#include "engine/WLEngineWrapper.h"

// The gate is one number: -1 when closed, 0 when open and idle, otherwise the count of requests
// inside. A refused TryEnter must not change it.
TEST(RequestGate, ClosedUntilOpenedAndCountsRequests) {
    RequestGate gate;
    EXPECT_EQ(-1, gate.Value());
    EXPECT_FALSE(gate.TryEnter());
    EXPECT_EQ(-1, gate.Value());
    gate.Open();
    EXPECT_EQ(0, gate.Value());
    gate.Open();  // already open: unchanged
    EXPECT_EQ(0, gate.Value());
    EXPECT_TRUE(gate.TryEnter());
    EXPECT_TRUE(gate.TryEnter());
    EXPECT_EQ(2, gate.Value());
    int32_t found = 0;
    // A failed close reports the value that stopped it: 2 for two requests inside, and -1 further
    // down for a gate already closed.
    EXPECT_FALSE(gate.TryClose(found));
    EXPECT_EQ(2, found);
    gate.Leave();
    gate.Leave();
    EXPECT_TRUE(gate.TryClose(found));
    EXPECT_EQ(-1, gate.Value());
    EXPECT_FALSE(gate.TryClose(found));
    EXPECT_EQ(-1, found);
}

TEST(RequestGate, NothingEntersOnceClosedUnderContention) {
    RequestGate gate;
    gate.Open();
    std::atomic<bool> closed{false};
    std::atomic<int> enteredAfterClose{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                // The flag is read before trying to enter, and it is set only after TryClose
                // succeeded. An entry that follows a true flag therefore really came after the
                // close; reading the flag afterwards would also count entries that were in time.
                const bool wasClosed = closed.load();
                if (gate.TryEnter()) {
                    if (wasClosed) {
                        ++enteredAfterClose;
                    }
                    gate.Leave();
                }
            }
        });
    }
    int32_t found = 0;
    // Threads entering all the time can keep the count above 0, so the attempts are bounded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!gate.TryClose(found) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    closed = true;
    // Gives the threads time to run against the closed gate before they are stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(-1, gate.Value());
    EXPECT_EQ(0, enteredAfterClose.load());
}

// Needs a process in which the gate has not been opened yet.
TEST(DeInitialize, ClosedGateAnswersNotReady) {
    ASSERT_EQ(-1, refWhiteListRequest.Value());
    EXPECT_EQ(0xE0000002u, KXWL_DeInitialize());
}

TEST(DeInitialize, WaitsWholeSecondsForARequestInFlightThenCloses) {
    ProcessLogCapture log(40);
    KXWL_Initialize(0);
    ASSERT_EQ(0, refWhiteListRequest.Value());
    // Held through a pointer so that the request can end in the middle of the test, at the reset
    // below.
    auto held = std::make_unique<GateAdmission>(refWhiteListRequest);
    ASSERT_TRUE(held->Admitted());

    std::atomic<bool> done{false};
    std::chrono::steady_clock::duration elapsed{};
    std::thread closer([&] {
        const auto start = std::chrono::steady_clock::now();
        KXWL_DeInitialize();
        // A plain variable is enough, because the main thread reads it only after the join.
        elapsed = std::chrono::steady_clock::now() - start;
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(1, refWhiteListRequest.Value());
    held.reset();
    closer.join();
    EXPECT_EQ(-1, refWhiteListRequest.Value());
    // The request ends at 2.5 seconds and is noticed at the next try, at about 3; the upper limit
    // leaves room for a slow machine.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2500));
    EXPECT_LT(elapsed, std::chrono::milliseconds(4500));
    EXPECT_EQ(0xE0000002u, KXWL_DeInitialize());
    // One line per try that found the request in flight.
    EXPECT_NE(std::wstring::npos,
              log.LineOf(L"refWhiteListRequest=[1], tried #0").find(L"\tD\t[KXWL_DeInitialize]: "));
    EXPECT_TRUE(log.HasMessage(L"refWhiteListRequest=[1], tried #1"));
}

TEST(DeInitialize, GivesUpAfterSixtyTriesAndLeavesTheEngineUp) {
    KXWL_Initialize(0);
    GateAdmission held(refWhiteListRequest);
    ASSERT_TRUE(held.Admitted());
    const auto start = std::chrono::steady_clock::now();
    // Giving up has its own code, distinct from the 0xE0000002 of a closed gate.
    EXPECT_EQ(0xE0000001u, KXWL_DeInitialize());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::seconds(58));
    // Still open, the request still counted.
    EXPECT_EQ(1, refWhiteListRequest.Value());
}

// The request gate's four operations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/api/RequestGate.h"

// The value is the whole state: -1 is closed, 0 is open with nobody inside, and a positive number
// counts the requests inside. A refused entry must leave -1 untouched, or the gate would drift
// open.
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
    // TryClose reports here the value that stopped it: 2 while two requests are inside, -1 if the
    // gate was already closed.
    int32_t found = 0;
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
                // Read before trying to enter, so an entry that merely overlaps the closing is not
                // held against the gate.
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
    // Closing succeeds only at a moment when nobody is inside, which eight busy threads may delay;
    // the deadline keeps the test from hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!gate.TryClose(found) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    closed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(-1, gate.Value());
    EXPECT_EQ(0, enteredAfterClose.load());
}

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

TEST(RequestGate, ARequestMayLeaveFromAnotherThread) {
    RequestGate gate;
    gate.Open();
    ASSERT_TRUE(gate.TryEnter());
    std::thread([&] { gate.Leave(); }).join();  // another thread, another stripe
    EXPECT_EQ(0, gate.Value());
    int32_t found = 0;
    EXPECT_TRUE(gate.TryClose(found));
    EXPECT_EQ(-1, gate.Value());
}

// Seeded threads enter, stay a while and leave (some leaving from another thread) while a
// closer closes the gate, keeps it closed a moment and opens it again. Every close finds no
// request inside, and no request is admitted while the gate is closed.
TEST(RequestGate, ACloseSucceedsOnlyWithNothingInFlightAndAdmitsNothingAfterIt) {
    for (const uint32_t seed : {3u, 0xBADu, 0x5EED5u}) {
        RequestGate gate;
        gate.Open();
        std::atomic<int> inside{0};
        std::atomic<bool> closedNow{false};  // from a successful close until just before Open
        std::atomic<int> admittedWhileClosed{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                uint32_t random = seed * 2654435761u + static_cast<uint32_t>(t);
                while (!stop.load()) {
                    random = random * 1664525u + 1013904223u;
                    if (!gate.TryEnter()) {
                        std::this_thread::yield();
                        continue;
                    }
                    ++inside;
                    if (closedNow.load()) {
                        ++admittedWhileClosed;
                    }
                    for (uint32_t spin = (random >> 24) % 64; spin > 0; --spin) {
                        std::this_thread::yield();
                    }
                    --inside;
                    if ((random >> 8) % 16 == 0) {
                        std::thread([&] { gate.Leave(); }).join();
                    } else {
                        gate.Leave();
                    }
                    // Between requests, so that the gate is now and then idle.
                    for (uint32_t spin = (random >> 16) % 64; spin > 0; --spin) {
                        std::this_thread::yield();
                    }
                }
            });
        }
        int closes = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (closes < 20 && std::chrono::steady_clock::now() < deadline) {
            int32_t found = 0;
            if (gate.TryClose(found)) {
                closedNow = true;
                EXPECT_EQ(0, inside.load()) << "seed " << seed;
                EXPECT_EQ(-1, gate.Value());
                ++closes;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                closedNow = false;
                gate.Open();
            } else {
                EXPECT_GT(found, 0) << "seed " << seed;
            }
            std::this_thread::yield();
        }
        stop = true;
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(20, closes) << "seed " << seed;
        EXPECT_EQ(0, admittedWhileClosed.load()) << "seed " << seed;
        EXPECT_EQ(0, gate.Value());
    }
}

// While a request stays in flight every close fails, and no request that arrives meanwhile
// is refused: a close that fails leaves the gate open as it found it.
TEST(RequestGate, ACloseThatFailsRefusesNobody) {
    RequestGate gate;
    gate.Open();
    ASSERT_TRUE(gate.TryEnter());  // held for the whole test
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::atomic<long> admitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                if (gate.TryEnter()) {
                    ++admitted;
                    gate.Leave();
                } else {
                    ++refused;
                }
            }
        });
    }
    int failedCloses = 0;
    for (int i = 0; i < 20000; ++i) {
        int32_t found = 0;
        EXPECT_FALSE(gate.TryClose(found));
        failedCloses += found >= 1;
    }
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(20000, failedCloses);
    EXPECT_EQ(0, refused.load());
    EXPECT_GT(admitted.load(), 0);
    EXPECT_EQ(1, gate.Value());
    gate.Leave();
    int32_t found = 0;
    EXPECT_TRUE(gate.TryClose(found));
}

// The request gate: closed (-1), or open with the number of requests in flight. Four
// operations and nothing else touch it: open, enter (unless closed), leave, close (only with
// nothing in flight).
//
// Requests are counted in stripes by thread, each on a cache line of its own, so that
// requests on different threads write nothing in common; the state word (open, closing,
// closed) is written only by opening and closing. An entering request counts itself on its
// stripe first and then reads the state; a closing reads the stripes only after it has marked
// the state closing. Both steps are sequentially consistent, so at least one side sees the
// other: a request that saw the gate open is counted in the closing's sum, and one that the sum
// missed sees the closing, takes its count back and is refused once the gate is closed (or
// counted again when the closing found requests in flight and opened the gate again). No
// request is admitted while a closing runs. A request leaves on the stripe of the thread it
// leaves from: only the sum of the stripes means anything, and it never falls below the
// requests in flight.
//
// Threads: any. Opening and closing are made under the engine lifecycle lock.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "common/ThreadStripe.h"

class RequestGate {
public:
    static constexpr int32_t kClosed = -1;
    static constexpr uint32_t kStripes = 64;

    // Closed -> open. An open gate stays as it is; a closing under way is waited for first.
    void Open() {
        for (;;) {
            int32_t expected = kStateClosed;
            if (m_state.compare_exchange_strong(expected, kStateOpen)) {
                return;
            }
            if (expected == kStateOpen) {
                return;
            }
            SwitchToThread();  // closing: decided in a moment
        }
    }

    // Counts one request in flight unless the gate is closed. False when closed.
    bool TryEnter() {
        std::atomic<int64_t>& count = m_stripes[ThisThreadsStripe(kStripes)].count;
        for (;;) {
            count.fetch_add(1);
            const int32_t state = m_state.load();
            if (state == kStateOpen) {
                return true;
            }
            count.fetch_sub(1);
            if (state == kStateClosed) {
                return false;
            }
            while (m_state.load() == kStateClosing) {
                SwitchToThread();
            }
        }
    }

    void Leave() { m_stripes[ThisThreadsStripe(kStripes)].count.fetch_sub(1); }

    // Open with nothing in flight -> closed. On failure `found` holds -1 (already closed) or
    // the number of requests that were in flight, and the gate stays as it was.
    bool TryClose(int32_t& found) {
        int32_t expected = kStateOpen;
        if (!m_state.compare_exchange_strong(expected, kStateClosing)) {
            found = kClosed;  // closed (a closing runs only under the lifecycle lock)
            return false;
        }
        const int64_t inFlight = SumOfStripes();
        if (inFlight != 0) {
            found = static_cast<int32_t>(inFlight);
            m_state.store(kStateOpen);
            return false;
        }
        found = 0;
        m_state.store(kStateClosed);
        return true;
    }

    // -1 while closed, otherwise the requests in flight (diagnostics and tests; requests
    // entering or leaving at the same moment may or may not be counted).
    int32_t Value() const {
        if (m_state.load() == kStateClosed) {
            return kClosed;
        }
        return static_cast<int32_t>(SumOfStripes());
    }

private:
    static constexpr int32_t kStateOpen = 0;
    static constexpr int32_t kStateClosing = 1;
    static constexpr int32_t kStateClosed = 2;

    struct alignas(64) Stripe {
        std::atomic<int64_t> count{0};
    };

    int64_t SumOfStripes() const {
        int64_t sum = 0;
        for (const Stripe& stripe : m_stripes) {
            sum += stripe.count.load();
        }
        return sum;
    }

    alignas(64) std::atomic<int32_t> m_state{kStateClosed};
    Stripe m_stripes[kStripes];
};

// The module's gate, closed at load.
extern RequestGate refWhiteListRequest;

// Holds one admission for the lifetime of a request.
class GateAdmission {
public:
    explicit GateAdmission(RequestGate& gate) : m_gate(gate), m_admitted(gate.TryEnter()) {}
    ~GateAdmission() {
        if (m_admitted) {
            m_gate.Leave();
        }
    }
    GateAdmission(const GateAdmission&) = delete;
    GateAdmission& operator=(const GateAdmission&) = delete;

    bool Admitted() const { return m_admitted; }

private:
    RequestGate& m_gate;
    bool m_admitted;
};

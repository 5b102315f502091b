// The request gate: a signed counter, -1 while closed, otherwise the number of requests in
// flight. Four atomic operations and nothing else touch it. Every request writes it twice, so
// it keeps a cache line to itself: a variable beside it that checks read would otherwise miss
// the cache on every request of every other thread.
#pragma once

#include <atomic>
#include <cstdint>

class alignas(64) RequestGate {
public:
    static constexpr int32_t kClosed = -1;

    // -1 -> 0. An open gate stays as it is.
    void Open() {
        int32_t expected = kClosed;
        m_count.compare_exchange_strong(expected, 0);
    }

    // Adds 1 unless the gate is closed, in one atomic step. False when closed.
    bool TryEnter() {
        int32_t current = m_count.load(std::memory_order_relaxed);
        while (current != kClosed) {
            if (m_count.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
                return true;
            }
        }
        return false;
    }

    void Leave() { m_count.fetch_sub(1, std::memory_order_release); }

    // 0 -> -1: succeeds only while the gate is open with no request in flight. On failure
    // `found` holds the value that was there.
    bool TryClose(int32_t& found) {
        found = 0;
        return m_count.compare_exchange_strong(found, kClosed, std::memory_order_acq_rel);
    }

    int32_t Value() const { return m_count.load(); }

private:
    std::atomic<int32_t> m_count{kClosed};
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

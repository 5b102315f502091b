// The longest time any one timed call took: the reliability runs' watchdog, which says whether
// every call came back within its limit.
#pragma once

#include <atomic>
#include <chrono>

class Watchdog {
public:
    // Runs `call` and keeps its duration when it is the longest so far; returns its result.
    template <typename Call>
    auto Time(Call&& call) {
        const auto start = std::chrono::steady_clock::now();
        auto result = call();
        const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
        long long seen = m_longest.load();
        while (took > seen && !m_longest.compare_exchange_weak(seen, took)) {
        }
        return result;
    }
    // In milliseconds.
    long long Longest() const { return m_longest.load(); }

private:
    std::atomic<long long> m_longest{0};
};

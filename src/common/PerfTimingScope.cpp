/*
 * Adds call counts and elapsed microseconds to shared counter sets, with Enter taking the start
 * tick that Exit subtracts. Each counter is an independent sum, so relaxed atomic additions
 * suffice. A missing set or an index beyond its count is skipped.
 */
#include "common/PerfTimingScope.h"

void PerfTimingScope::Enter(uint32_t countIndex) {
    if (g_QuarnTime.m_pCounters != nullptr && g_QuarnTime.m_qwCounterCount > countIndex) {
        g_QuarnTime.m_pCounters[countIndex].fetch_add(1, std::memory_order_relaxed);
    }
    if (g_QuarnEntry.m_pCounters != nullptr &&
        g_QuarnEntry.m_qwCounterCount > kEntryCallCounter) {
        g_QuarnEntry.m_pCounters[kEntryCallCounter].fetch_add(1, std::memory_order_relaxed);
    }
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    m_start = now.QuadPart;
}

void PerfTimingScope::Exit() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    m_end = now.QuadPart;
    // Microseconds per counter tick, fixed once (0 while the frequency reads as 0).
    static const double kMicrosecondsPerTick = [] {
        LARGE_INTEGER frequency{};
        if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0) {
            return 0.0;
        }
        return 1000000.0 / static_cast<double>(frequency.QuadPart);
    }();
    // At 10,000,000 ticks per second a tick is 0.1 microseconds, so 25,000 ticks add 2,500.
    // Fractions are dropped: a scope of 9 ticks adds 0.
    const auto microseconds =
        static_cast<uint64_t>(static_cast<double>(m_end - m_start) * kMicrosecondsPerTick);
    if (g_QuarnTime.m_pCounters != nullptr && m_dwTimeIndex < g_QuarnTime.m_qwCounterCount) {
        g_QuarnTime.m_pCounters[m_dwTimeIndex].fetch_add(microseconds, std::memory_order_relaxed);
    }
}

// A timed scope on the timing sets: when g_QuarnTime enables the scope's bit, it counts one
// call (and one in counter 12 of g_QuarnEntry) and adds its duration in microseconds to a
// counter. Disabled, it costs one flag test at entry and one at exit.
#pragma once

#include <cstdint>

#include "common/WLPerfMgr.h"

class PerfTimingScope {
public:
    PerfTimingScope(uint32_t mask, uint32_t countIndex, uint32_t timeIndex)
        : m_dwMask(mask), m_dwTimeIndex(timeIndex) {
        if ((g_QuarnTime.m_dwEnableFlags.load(std::memory_order_relaxed) & m_dwMask) != 0) {
            Enter(countIndex);
        }
    }
    ~PerfTimingScope() {
        if ((g_QuarnTime.m_dwEnableFlags.load(std::memory_order_relaxed) & m_dwMask) != 0) {
            Exit();
        }
    }
    PerfTimingScope(const PerfTimingScope&) = delete;
    PerfTimingScope& operator=(const PerfTimingScope&) = delete;

    static constexpr uint32_t kEntryCallCounter = 12;

private:
    void Enter(uint32_t countIndex);
    void Exit();

    uint32_t m_dwMask;
    uint32_t m_dwTimeIndex;
    int64_t m_start = 0;
    int64_t m_end = 0;
};

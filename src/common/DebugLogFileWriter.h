// The rotating UTF-16 debug log files of the module.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>

class DebugLogFileWriter {
public:
    DebugLogFileWriter();
    ~DebugLogFileWriter();
    DebugLogFileWriter(const DebugLogFileWriter&) = delete;
    DebugLogFileWriter& operator=(const DebugLogFileWriter&) = delete;

    // The call-site gate: logging on and `level` at most the configured level.
    bool IsLevelEnabled(uint32_t level) const {
        return g_logOn.load(std::memory_order_relaxed) != 0 &&
               level <= g_logLevel.load(std::memory_order_relaxed);
    }

    void StartLogForModule(HMODULE module);
    void ResumeLogWithLevel(uint32_t level);
    void StopLog();
    void WriteLogV(uint32_t level, int line, const wchar_t* function, const wchar_t* file,
                   const wchar_t* format, va_list args);

    // The gate words every call site reads.
    std::atomic<uint32_t> g_logOn{0};
    std::atomic<uint32_t> g_logLevel{0};
};

extern DebugLogFileWriter g_DebugLogFileWriter;

// The module's one way to log.
//
//   KX_LOG(40, L"status = 0x%x", status);
//
// formats nothing unless logging is on and the level passes. "%s" and "%ws" both take a
// wide string (the formats follow the Microsoft printf semantics, see WideFormat.h).
#pragma once

#include <cstdint>

#include "common/DebugLogFileWriter.h"
#include "common/FunctionName.h"

#define KX_WIDEN_(text) L##text
#define KX_WIDEN(text) KX_WIDEN_(text)
#define KX_WIDE_FILE KX_WIDEN(__FILE__)

// True when logging is on and `level` is at most the configured level: two relaxed loads.
inline bool IsLogEnabled(uint32_t level) {
    return g_DebugLogFileWriter.IsLevelEnabled(level);
}

// Writes one line when logging is on and a file is open. `function` and `file` may be null.
void Log(uint32_t level, int line, const wchar_t* function, const wchar_t* file,
         const wchar_t* format, ...);

// Logs under an explicit function name, for lines that the system attributes to another
// function than the one that writes them.
#define KX_LOG_AS(functionName, level, ...)                                                 \
    do {                                                                                    \
        if (IsLogEnabled(level)) {                                                          \
            ::Log((level), __LINE__, (functionName), KX_WIDE_FILE, __VA_ARGS__);            \
        }                                                                                   \
    } while (0)

// Logs under the enclosing function's qualified name ("CWListAPI::Initialize").
#define KX_LOG(level, ...)                                                                  \
    do {                                                                                    \
        if (IsLogEnabled(level)) {                                                          \
            KX_DECLARE_FUNCTION_NAME(kxLogFunctionName_);                                    \
            ::Log((level), __LINE__, kxLogFunctionName_.text, KX_WIDE_FILE, __VA_ARGS__);   \
        }                                                                                   \
    } while (0)

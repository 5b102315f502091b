#include "common/Log.h"

void Log(uint32_t level, int line, const wchar_t* function, const wchar_t* file,
         const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    // The line names the source file without its folders.
    g_DebugLogFileWriter.WriteLogV(level, line, function, GetFileNamePart(file), format, args);
    va_end(args);
}

#include "common/DebugLogFileWriter.h"

DebugLogFileWriter::DebugLogFileWriter() = default;

DebugLogFileWriter::~DebugLogFileWriter() { StopLog(); }

void DebugLogFileWriter::StartLogForModule(HMODULE) {}

void DebugLogFileWriter::ResumeLogWithLevel(uint32_t) {}

void DebugLogFileWriter::StopLog() {}

void DebugLogFileWriter::WriteLogV(uint32_t, int, const wchar_t*, const wchar_t*,
                                   const wchar_t*, va_list) {}

// The process name of an image path, for the checks' log lines.
#pragma once

#include <cstddef>

// The file name part of an image path, into `name` (257 characters with the terminator).
constexpr std::size_t kProcessNameChars = 257;
void getWLProcessName(const wchar_t* imagePath, wchar_t* name);

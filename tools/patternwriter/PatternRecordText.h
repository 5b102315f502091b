// Readable forms of pattern record values, for the writer's read-back and the tests.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ptnwriter {

// Upper-case hexadecimal, two digits a byte.
std::wstring HexText(const uint8_t* bytes, std::size_t count);
// "YYYY-MM-DD hh:mm" (UTC) of a key's date; "none" for 0, "invalid" when it does not convert.
std::wstring DateText(const FILETIME& time);

}  // namespace ptnwriter

// The info text of a check result as a test reads it: through the field's offset (the record
// is packed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/results/WLResultStructEx.h"

// The field's first `count` characters (NULs included).
inline std::wstring InfoChars(const WLResultStructEx& result, std::size_t count = 257) {
    wchar_t info[257];
    std::memcpy(info, reinterpret_cast<const uint8_t*>(&result) + offsetof(WLResultStructEx, info),
                sizeof(info));
    return std::wstring(info, count);
}

// The text up to its terminator.
inline std::wstring InfoText(const WLResultStructEx& result) {
    return InfoChars(result).c_str();
}

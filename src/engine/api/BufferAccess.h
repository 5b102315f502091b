// Reads and writes of fixed-layout caller buffers at byte offsets, with no alignment assumed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "common/BoundedWideString.h"

namespace wlbuf {

template <typename T>
T Load(const void* buffer, std::size_t offset) {
    T value{};
    std::memcpy(&value, static_cast<const uint8_t*>(buffer) + offset, sizeof(T));
    return value;
}

template <typename T>
void Store(void* buffer, std::size_t offset, T value) {
    std::memcpy(static_cast<uint8_t*>(buffer) + offset, &value, sizeof(T));
}

// Copies the wide string of a fixed field of `fieldChars` characters into `target`
// (`fieldChars` + 1 characters), terminated whether or not the field was. Returns the
// string's length in characters.
inline std::size_t CopyFixedString(const void* buffer, std::size_t offset, std::size_t fieldChars,
                                   wchar_t* target) {
    return CopyWideWithin(static_cast<const uint8_t*>(buffer) + offset, fieldChars, target,
                          fieldChars + 1);
}

}  // namespace wlbuf

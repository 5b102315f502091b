// The built-in table of the operating system's essential files: 119 rows, each a folder of
// the running system, a suffix beginning with a backslash and the OS bits it applies to.
#pragma once

#include <cstddef>
#include <cstdint>

namespace efl {

// Every system.
constexpr uint32_t kEverySystem = 0xFFFFFFFF;

enum class EssentialRoot { kWindowsFolder, kSystemFolder, kSystemDrive };

struct EssentialFileRow {
    EssentialRoot root;
    const wchar_t* suffix;
    uint32_t mask;
};

extern const EssentialFileRow kEssentialFiles[];
extern const std::size_t kEssentialFileCount;

}  // namespace efl

// The operating system's major version, read once per process.
#pragma once

#include <cstdint>

class WindowsVersion {
public:
    // The one instance, made by the first call (thread-safe): GetVersionExW with the extended
    // structure; a failed query is logged and leaves the major number 0.
    static const WindowsVersion& Impl();

    uint32_t Major() const { return m_major; }

private:
    WindowsVersion();

    uint32_t m_major = 0;
};

#include "engine/modules/usl/WindowsVersion.h"

#include <windows.h>

#include "common/Log.h"

const WindowsVersion& WindowsVersion::Impl() {
    // Made on first use rather than while the module loads, so that its failure line is
    // written by a log writer that exists.
    static const WindowsVersion instance;
    return instance;
}

WindowsVersion::WindowsVersion() {
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) {
        KX_LOG(20, L"GetVersionEx() failed. Error = 0x%0x", GetLastError());
        return;
    }
    m_major = version.dwMajorVersion;
}

#include "engine/modules/efl/EFLClass.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "common/Log.h"
#include "common/PathForms.h"
#include "engine/modules/efl/EFLEssentialFileTable.h"
#include "engine/modules/efl/EFLIteratorEntry.h"
#include "engine/modules/efl/EFLSystemCalls.h"

namespace {

constexpr uint16_t kArchitectureAmd64 = 9;  // PROCESSOR_ARCHITECTURE_AMD64
constexpr uint16_t kArchitectureIa64 = 6;   // PROCESSOR_ARCHITECTURE_IA64
constexpr uint32_t kWorkstation = 1;        // VER_NT_WORKSTATION
// Version 5.2 with exactly this suite mask is not one of the listed systems.
constexpr uint32_t kUnlistedSuiteMask = 0x8000;

// Used for the keys and for the looked-up path alike, so both sides are folded by the same
// towlower rules; changing only one of them would break the match.
std::wstring LowerCase(const wchar_t* text) {
    std::wstring lower(text);
    for (wchar_t& c : lower) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return lower;
}

// A truncating copy of the folder that SHGetFolderPathW gives into `target`.
bool GetFolder(int folder, wchar_t (&target)[EFLClass::kPathChars]) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(g_pfnEFLSHGetFolderPathW.load()(nullptr, folder, nullptr, 0, path))) {
        return false;
    }
    // Stops at 259 characters, so that the terminator always has a place in the 260-character
    // target.
    const std::size_t chars = wcsnlen(path, EFLClass::kPathChars - 1);
    std::wmemcpy(target, path, chars);
    target[chars] = L'\0';
    return true;
}

}  // namespace

// Product type matters only from version 6.0 on. For example, 6.1 on a 64-bit workstation gives
// 0x2000, 6.1 on a 32-bit server 0x400, and 10.0 gives 0.
uint32_t EFLClass::OsMaskFor(uint32_t major, uint32_t minor, uint32_t productType,
                             uint32_t suiteMask, bool is64Bit) {
    const bool workstation = productType == kWorkstation;
    if (major == 5 && minor == 1) {
        return is64Bit ? 0x2 : 0x1;
    }
    if (major == 5 && minor == 2) {
        // An exact comparison, not a bit test: 0x8002 still gets a 5.2 bit.
        if (suiteMask == kUnlistedSuiteMask) {
            return 0;
        }
        return is64Bit ? 0x8 : 0x4;
    }
    if (major == 6 && minor == 0) {
        if (workstation) {
            return is64Bit ? 0x80 : 0x40;
        }
        return is64Bit ? 0x200 : 0x100;
    }
    if (major == 6 && minor == 1) {
        if (workstation) {
            return is64Bit ? 0x2000 : 0x1000;
        }
        return is64Bit ? 0x800 : 0x400;
    }
    return 0;
}

WLStatus EFLClass::init() {
    // Once built, the set is only read: an initialised module answers without the lock.
    if (IsInitialised()) {
        return wlstatus::kSuccess;
    }
    CriticalSectionGuard guard(baseLock);
    // Another thread may have finished the build while this one waited for the lock.
    if (IsInitialised()) {
        return wlstatus::kSuccess;
    }
    try {
        OSVERSIONINFOEXW version{};
        // Windows reads this size to tell the extended record from the short one, so it must be
        // set before the call.
        version.dwOSVersionInfoSize = sizeof(version);
        if (!g_pfnEFLGetVersionExW.load()(reinterpret_cast<OSVERSIONINFOW*>(&version))) {
            // A failed query leaves all fields zero. The OS bit then becomes 0 and the build goes
            // on with only the rows meant for every system.
            version = OSVERSIONINFOEXW{};
        }
        bool is64Bit = false;
        // When the function cannot be resolved, the system counts as 32-bit. It reports the native
        // processor even to a 32-bit process on 64-bit Windows.
        if (GetNativeSystemInfoFn getNativeSystemInfo =
                g_pfnEFLResolveGetNativeSystemInfo.load()()) {
            SYSTEM_INFO info{};
            getNativeSystemInfo(&info);
            is64Bit = info.wProcessorArchitecture == kArchitectureAmd64 ||
                      info.wProcessorArchitecture == kArchitectureIa64;
        }
        m_osMask = OsMaskFor(version.dwMajorVersion, version.dwMinorVersion, version.wProductType,
                             version.wSuiteMask, is64Bit);
        KX_LOG(40, L"EFL init: The OS version is Major[%x]Minor[%x]Product[%x]Mask[%x], Osver[%x]",
               version.dwMajorVersion, version.dwMinorVersion, version.wProductType,
               version.wSuiteMask, m_osMask);
        // Folders and m_osMask must both be in place before the set is built, since each key is
        // made from them.
        if (!ExpendPredefinedPath()) {
            return wlstatus::kEFLTableFailed;
        }
        BuildEssentialFileMap();
    } catch (...) {
        // A partly filled set may remain, but the flag stays unset, so it is not used, and the
        // next build clears it first.
        KX_LOG(20, L"building the essential-file set failed");
        return wlstatus::kEFLTableFailed;
    }
    // Published after the set is complete: lock-free readers see it whole.
    initialised.store(1, std::memory_order_release);
    return wlstatus::kSuccess;
}

bool EFLClass::ExpendPredefinedPath() {
    if (!GetFolder(CSIDL_SYSTEM, m_systemFolder)) {
        KX_LOG(40, L"SHGetFolderPath(CSIDL_SYSTEM) fail");
        return false;
    }
    if (!GetFolder(CSIDL_WINDOWS, m_windowsFolder)) {
        KX_LOG(40, L"SHGetFolderPath(CSIDL_WINDOWS) fail");
        return false;
    }
    // A Windows folder of "C:\Windows" gives "C:", without a closing backslash because each table
    // suffix begins with one.
    m_systemDrive[0] = m_windowsFolder[0];
    m_systemDrive[1] = L':';
    m_systemDrive[2] = L'\0';
    return true;
}

void EFLClass::BuildEssentialFileMap() {
    // Built aside and put in place whole: a build that throws leaves the set as it was.
    std::map<std::wstring, uint32_t> files;
    for (std::size_t i = 0; i < efl::kEssentialFileCount; ++i) {
        const efl::EssentialFileRow& row = efl::kEssentialFiles[i];
        if (row.mask != efl::kEverySystem && (row.mask & m_osMask) == 0) {
            continue;
        }
        const wchar_t* root = row.root == efl::EssentialRoot::kWindowsFolder ? m_windowsFolder
                              : row.root == efl::EssentialRoot::kSystemFolder ? m_systemFolder
                                                                              : m_systemDrive;
        files.emplace(LowerCase((std::wstring(root) + row.suffix).c_str()), m_osMask);
    }
    m_files.swap(files);
    m_cursorSet = false;
}

uint32_t EFLClass::checkOnEFL(const wchar_t* path) {
    if (init() != wlstatus::kSuccess) {
        return wlstatus::kEFLTableFailed;
    }
    // A null path gets the answer of a path that is not in the set.
    if (path == nullptr) {
        return m_osMask != 0 ? kNotEssentialFile : kSystemNotListed;
    }
    const wchar_t* lookup = path;
    wchar_t longForm[kPathChars];
    if (IsLongFormPath(path) == 0) {
        const DWORD chars = CallGetLongPathNameW(path, longForm, kPathChars);
        // 0 means the call failed, for instance because the file does not exist, and 260 or more
        // that the long form does not fit. In both cases the path is looked up as given.
        if (chars >= 1 && chars < kPathChars) {
            lookup = longForm;
        }
    }
    if (m_files.count(LowerCase(lookup)) != 0) {
        return kEssentialFile;
    }
    return m_osMask != 0 ? kNotEssentialFile : kSystemNotListed;
}

WLStatus EFLClass::IteratorInit() {
    CriticalSectionGuard guard(baseLock);
    // init enters baseLock again when the set is not built yet, so the lock must be one that its
    // owner can re-enter.
    if (init() != wlstatus::kSuccess) {
        return wlstatus::kEFLTableFailed;
    }
    m_cursor = m_files.cbegin();
    m_cursorSet = true;
    return wlstatus::kSuccess;
}

WLStatus EFLClass::IteratorFindNext(EFLIteratorEntry* entry) {
    CriticalSectionGuard guard(baseLock);
    if (!IsInitialised()) {
        return wlstatus::kEFLTableFailed;
    }
    EFLIteratorEntry step;
    std::memcpy(&step, entry, sizeof(step));
    // Comes before the buffer check: with an empty set the whole record is zeroed except for the
    // end mark, and the caller's buffer is neither needed nor touched.
    if (m_files.empty()) {
        step = EFLIteratorEntry{};
        step.end = 1;
        std::memcpy(entry, &step, sizeof(step));
        return wlstatus::kSuccess;
    }
    auto* buffer = reinterpret_cast<wchar_t*>(static_cast<uintptr_t>(step.path));
    if (buffer == nullptr || step.size < sizeof(wchar_t)) {
        // No room even for the terminator: nothing is written and the cursor stays.
        KX_LOG(40, L"EFL iterator entry without room for a path");
        return wlstatus::kInvalidParameter;
    }
    // m_cursorSet is tested first, because a cursor that was never placed must not be compared
    // with cend(). At the end the cursor stays put, so further calls get the same answer.
    if (!m_cursorSet || m_cursor == m_files.cend()) {
        std::memset(buffer, 0, step.size);
        step.size = 0;
        step.end = 1;
        std::memcpy(entry, &step, sizeof(step));
        return wlstatus::kSuccess;
    }
    const std::wstring& key = m_cursor->first;
    // A 30-character key and a 20-byte buffer give 20 / 2 - 1 = 9 characters plus the terminator.
    // The cut entry still counts as delivered and the cursor moves on.
    const std::size_t copied = std::min<std::size_t>(key.size(), step.size / sizeof(wchar_t) - 1);
    std::wmemcpy(buffer, key.data(), copied);
    buffer[copied] = L'\0';
    const std::size_t needed = (key.size() + 1) * sizeof(wchar_t);
    // In the same example 62 bytes would be needed, so size stays 20; a 5-character key would
    // lower it to 12.
    if (needed < step.size) {
        step.size = static_cast<uint32_t>(needed);
    }
    step.end = 0;
    ++m_cursor;
    std::memcpy(entry, &step, sizeof(step));
    return wlstatus::kSuccess;
}

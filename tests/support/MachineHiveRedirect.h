// The local-machine hive of this process redirected to a scratch key of its own
// (RegOverridePredefKey, a real registry call that Wine carries): what the module opens,
// creates or writes under HKLM while the object lives lands in the scratch key, which starts
// empty, and the machine's own keys stay as they are. The redirection is process-wide: use it
// only where no other thread of the test's process needs the real hive meanwhile.
#pragma once

#include <windows.h>

#include <string>

#include "common/UniqueHandle.h"

class MachineHiveRedirect {
public:
    MachineHiveRedirect() {
        m_path = L"SOFTWARE\\Zentrova\\KxTest\\hive_" + std::to_wstring(GetCurrentProcessId()) +
                 L"_" + std::to_wstring(GetTickCount64());
        HKEY scratch = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &scratch, nullptr) == ERROR_SUCCESS) {
            m_scratch.Reset(scratch);
            m_active = RegOverridePredefKey(HKEY_LOCAL_MACHINE, scratch) == ERROR_SUCCESS;
        }
    }
    ~MachineHiveRedirect() {
        if (m_active) {
            RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        }
        if (m_scratch) {
            m_scratch.Reset();
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_path.c_str());
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, m_path.c_str());
        }
    }
    MachineHiveRedirect(const MachineHiveRedirect&) = delete;
    MachineHiveRedirect& operator=(const MachineHiveRedirect&) = delete;

    bool Active() const { return m_active; }

    // `subKey` inside the redirected hive (as the module would name it under HKLM).
    bool CreateKey(const wchar_t* subKey) const {
        HKEY key = nullptr;
        const bool created = RegCreateKeyExW(m_scratch.Get(), subKey, 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key,
                                             nullptr) == ERROR_SUCCESS;
        const UniqueHkey held(key);
        return created;
    }
    bool KeyExists(const wchar_t* subKey) const {
        HKEY key = nullptr;
        const bool opened = RegOpenKeyExW(m_scratch.Get(), subKey, 0, KEY_READ, &key) ==
                            ERROR_SUCCESS;
        const UniqueHkey held(key);
        return opened;
    }
    // A REG_DWORD of `subKey`; false when it is absent or of another type or size.
    bool ReadDword(const wchar_t* subKey, const wchar_t* name, DWORD& value) const {
        DWORD type = 0;
        DWORD size = sizeof(value);
        return RegGetValueW(m_scratch.Get(), subKey, name, RRF_RT_ANY, &type, &value, &size) ==
                   ERROR_SUCCESS &&
               type == REG_DWORD && size == sizeof(value);
    }
    // Whether the scratch key holds anything at all.
    bool Empty() const {
        DWORD subKeys = 0;
        DWORD values = 0;
        return RegQueryInfoKeyW(m_scratch.Get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                &values, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
               subKeys == 0 && values == 0;
    }

private:
    std::wstring m_path;
    UniqueHkey m_scratch;
    bool m_active = false;
};

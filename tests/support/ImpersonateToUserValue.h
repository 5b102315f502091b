// The "ImpersonateToUser" value under the module's registry key, set for one test's length
// and absent again afterwards. The module reads it once per process: a test that sets it runs
// in a process of its own and holds the lock of the module's registry key.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include "common/UniqueHandle.h"

class ImpersonateToUserValue {
public:
    ImpersonateToUserValue() {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zentrova\\WL", 0,
                                                 nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                                 nullptr));
        m_key.Reset(key);
        Remove();
    }
    ~ImpersonateToUserValue() { Remove(); }
    ImpersonateToUserValue(const ImpersonateToUserValue&) = delete;
    ImpersonateToUserValue& operator=(const ImpersonateToUserValue&) = delete;

    void Set(DWORD value) {
        RegSetValueExW(m_key.Get(), kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof(value));
    }
    void Remove() { RegDeleteValueW(m_key.Get(), kValue); }

private:
    static constexpr const wchar_t* kValue = L"ImpersonateToUser";
    UniqueHkey m_key;
};

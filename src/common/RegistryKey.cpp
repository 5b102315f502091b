#include "common/RegistryKey.h"

UniqueRegKey& UniqueRegKey::operator=(UniqueRegKey&& other) noexcept {
    if (this != &other) {
        Reset();
        m_key = other.m_key;
        other.m_key = nullptr;
    }
    return *this;
}

void UniqueRegKey::Reset() {
    if (m_key != nullptr) {
        RegCloseKey(m_key);
        m_key = nullptr;
    }
}

LONG UniqueRegKey::Open(HKEY root, const wchar_t* subKey, REGSAM access) {
    Reset();
    HKEY key = nullptr;
    const LONG result = RegOpenKeyExW(root, subKey, 0, access, &key);
    if (result == ERROR_SUCCESS) {
        m_key = key;
    }
    return result;
}

LONG UniqueRegKey::Create(HKEY root, const wchar_t* subKey, REGSAM access) {
    Reset();
    HKEY key = nullptr;
    const LONG result = RegCreateKeyExW(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                        nullptr, &key, nullptr);
    if (result == ERROR_SUCCESS) {
        m_key = key;
    }
    return result;
}

LONG UniqueRegKey::QueryDword(const wchar_t* name, uint32_t& value) const {
    if (m_key == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    uint32_t data = 0;
    DWORD size = sizeof(data);
    const LONG result =
        RegQueryValueExW(m_key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (size != sizeof(data)) {
        return ERROR_INVALID_DATA;
    }
    value = data;
    return ERROR_SUCCESS;
}

std::optional<uint32_t> UniqueRegKey::ReadDword(const wchar_t* name) const {
    uint32_t value = 0;
    if (QueryDword(name, value) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

LONG UniqueRegKey::WriteString(const wchar_t* name, const std::wstring& text) const {
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          bytes);
}

LONG UniqueRegKey::WriteDword(const wchar_t* name, uint32_t value) const {
    return RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value));
}

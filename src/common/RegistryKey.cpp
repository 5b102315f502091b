#include "common/RegistryKey.h"

LONG UniqueRegKey::Open(HKEY root, const wchar_t* subKey, REGSAM access) {
    HKEY key = nullptr;
    const LONG result = RegOpenKeyExW(root, subKey, 0, access, &key);
    if (result == ERROR_SUCCESS) {
        m_key.Reset(key);
    }
    return result;
}

LONG UniqueRegKey::Create(HKEY root, const wchar_t* subKey, REGSAM access) {
    HKEY key = nullptr;
    const LONG result = RegCreateKeyExW(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                        nullptr, &key, nullptr);
    if (result == ERROR_SUCCESS) {
        m_key.Reset(key);
    }
    return result;
}

LONG UniqueRegKey::QueryDword(const wchar_t* name, uint32_t& value) const {
    if (!m_key) {
        return ERROR_INVALID_HANDLE;
    }
    // The type is checked by the registry: a string "4" would otherwise read as 0x34. The
    // buffer is written even when the type does not match, so it is a local one.
    uint32_t data = 0;
    DWORD size = sizeof(data);
    const LONG result =
        RegGetValueW(m_key.Get(), nullptr, name, RRF_RT_REG_DWORD, nullptr, &data, &size);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // A REG_DWORD of fewer bytes is read without complaint: it is no number either.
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
    return RegSetValueExW(m_key.Get(), name, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()), bytes);
}

LONG UniqueRegKey::WriteDword(const wchar_t* name, uint32_t value) const {
    return RegSetValueExW(m_key.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value));
}

// Owning holder of an open registry key, with the value reads the module needs.
//
// A failed open, create or read changes nothing: the holder keeps the key it held and the
// out-parameters keep their values.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/UniqueHandle.h"

constexpr const wchar_t* kWLRegistryKey = L"SOFTWARE\\Zentrova\\WL";
constexpr const wchar_t* kQuarnRegistryKey = L"SOFTWARE\\Zentrova\\QUARN";

class UniqueRegKey {
public:
    UniqueRegKey() = default;

    // RegOpenKeyExW under `root`; the Windows error code. On failure the key held stays.
    [[nodiscard]] LONG Open(HKEY root, const wchar_t* subKey, REGSAM access);
    // RegCreateKeyExW (non-volatile, no class); the Windows error code. On failure the key held
    // stays.
    [[nodiscard]] LONG Create(HKEY root, const wchar_t* subKey, REGSAM access);

    // A number: a REG_DWORD of exactly 4 bytes. A value of any other type (a string "4", a
    // REG_BINARY) or size counts as absent.
    [[nodiscard]] std::optional<uint32_t> ReadDword(const wchar_t* name) const;
    // The same read with the registry's own result: ERROR_SUCCESS only for a 4-byte REG_DWORD
    // (ERROR_UNSUPPORTED_TYPE for another type, ERROR_INVALID_DATA for another size); `value`
    // is set only then.
    [[nodiscard]] LONG QueryDword(const wchar_t* name, uint32_t& value) const;
    LONG WriteString(const wchar_t* name, const std::wstring& text) const;
    LONG WriteDword(const wchar_t* name, uint32_t value) const;

    [[nodiscard]] HKEY Get() const { return m_key.Get(); }
    explicit operator bool() const { return m_key.IsValid(); }
    void Reset() { m_key.Reset(); }

private:
    UniqueHkey m_key;
};

// Owning holder of an open registry key, with the value reads the module needs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

constexpr const wchar_t* kWLRegistryKey = L"SOFTWARE\\Zentrova\\WL";
constexpr const wchar_t* kQuarnRegistryKey = L"SOFTWARE\\Zentrova\\QUARN";

class UniqueRegKey {
public:
    UniqueRegKey() = default;
    ~UniqueRegKey() { Reset(); }
    UniqueRegKey(UniqueRegKey&& other) noexcept : m_key(other.m_key) { other.m_key = nullptr; }
    UniqueRegKey& operator=(UniqueRegKey&& other) noexcept;
    UniqueRegKey(const UniqueRegKey&) = delete;
    UniqueRegKey& operator=(const UniqueRegKey&) = delete;

    // RegOpenKeyExW under `root`; returns the Windows error code.
    LONG Open(HKEY root, const wchar_t* subKey, REGSAM access);
    // RegCreateKeyExW (non-volatile, no class); returns the Windows error code.
    LONG Create(HKEY root, const wchar_t* subKey, REGSAM access);

    // A 32-bit number stored in exactly 4 bytes; any other size counts as absent.
    std::optional<uint32_t> ReadDword(const wchar_t* name) const;
    // The same read with the registry's own result: ERROR_SUCCESS only for a 4-byte value
    // (ERROR_INVALID_DATA for another size); `value` is set only then.
    LONG QueryDword(const wchar_t* name, uint32_t& value) const;
    LONG WriteString(const wchar_t* name, const std::wstring& text) const;
    LONG WriteDword(const wchar_t* name, uint32_t value) const;

    HKEY Get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }
    void Reset();

private:
    HKEY m_key = nullptr;
};

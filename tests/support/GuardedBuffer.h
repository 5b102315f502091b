// A buffer whose last byte lies just before a page that cannot be read (VirtualAlloc of two
// pages, the second PAGE_NOACCESS, the buffer placed to end where it begins): reading one byte
// past it faults, so a test sees any read beyond what a caller gave.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class GuardedBuffer {
public:
    // `size` bytes (at most a page), uninitialised.
    explicit GuardedBuffer(std::size_t size) {
        SYSTEM_INFO system{};
        GetSystemInfo(&system);
        m_page = system.dwPageSize;
        m_base = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, 2 * m_page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(m_base + m_page, m_page, PAGE_NOACCESS, &old);
        m_data = m_base + m_page - size;
    }
    // The bytes of `bytes` (its first `size` of them, at most its size).
    GuardedBuffer(const void* bytes, std::size_t size) : GuardedBuffer(size) {
        std::memcpy(m_data, bytes, size);
    }
    // The characters of `text` without its terminator: a string unterminated at its length.
    static GuardedBuffer Unterminated(const std::wstring& text) {
        return GuardedBuffer(text.data(), text.size() * sizeof(wchar_t));
    }
    ~GuardedBuffer() {
        if (m_base != nullptr) {
            VirtualFree(m_base, 0, MEM_RELEASE);
        }
    }
    GuardedBuffer(GuardedBuffer&& other) noexcept
        : m_base(other.m_base), m_data(other.m_data), m_page(other.m_page) {
        other.m_base = nullptr;
        other.m_data = nullptr;
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(GuardedBuffer&&) = delete;

    uint8_t* Data() { return m_data; }
    const wchar_t* Text() const { return reinterpret_cast<const wchar_t*>(m_data); }

private:
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
    std::size_t m_page = 0;
};

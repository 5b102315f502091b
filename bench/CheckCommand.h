// Command 0x2100005 (check a file by full path, extended result) as the timing tools send it:
// one call's 584-byte input without caller information and its 1232-byte output, on cache
// lines of their own so that each thread's calls write nothing another thread reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "ReferenceHost.h"

namespace kxbench {

constexpr uint32_t kCheckFileByFullPathEx = 0x2100005;
constexpr uint32_t kStatusSuccess = 0x20000000;

class alignas(64) CheckCall {
public:
    // `sha1`: the caller's digest of the file (20 bytes), or null for none.
    CheckCall(const std::wstring& path, const uint8_t* sha1, uint32_t checkCode)
        : m_input(584, 0), m_output(1232, 0) {
        std::memcpy(m_input.data() + 16, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        if (sha1 != nullptr) {
            std::memcpy(m_input.data() + 552, sha1, 20);
        }
        std::memcpy(m_input.data() + 572, &checkCode, sizeof(checkCode));
    }

    uint32_t Execute(const refhost::KestrumApi& api) {
        uint64_t outSize = m_output.size();
        return api.ExecuteCommand(nullptr, kCheckFileByFullPathEx, m_input.data(), m_input.size(),
                                  m_output.data(), &outSize);
    }

    uint32_t ResultCode() const { return At(560); }
    uint32_t MatchedCheckCode() const { return At(564); }
    // Whether the result's info text is `text` (with its terminator).
    bool InfoIs(const wchar_t* text) const {
        const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
        return std::memcmp(m_output.data() + 580, text, bytes) == 0;
    }

private:
    uint32_t At(std::size_t offset) const {
        uint32_t value = 0;
        std::memcpy(&value, m_output.data() + offset, sizeof(value));
        return value;
    }

    std::vector<uint8_t> m_input;
    std::vector<uint8_t> m_output;
};

// One thread's call and whether all its answers were the expected ones.
struct alignas(64) ThreadCheck {
    explicit ThreadCheck(CheckCall checkCall) : call(std::move(checkCall)) {}
    CheckCall call;
    bool answered = true;
};

inline bool AllAnswered(const std::vector<ThreadCheck>& checks) {
    for (const ThreadCheck& check : checks) {
        if (!check.answered) {
            return false;
        }
    }
    return true;
}

}  // namespace kxbench

// The reference host's per-file result store (PQMV): per file path, at most 32 answers {module
// bit, result code}. Paths are kept in shards, each under a slim reader/writer lock of its
// own, so that reads of different files from many threads share no lock and allocate nothing.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/PyrxHostRecords.h"

namespace refhost {

class ResultStore {
public:
    ResultStore() = default;
    ResultStore(const ResultStore&) = delete;
    ResultStore& operator=(const ResultStore&) = delete;

    // Command 0x23200011: each entry replaces the file's answer of its bit or is added (up to
    // 32 answers).
    void Set(std::wstring_view path, const WhiteListResultEntry* entries, uint64_t count);
    // Command 0x23200012: `entries` names the wanted bits on entry and holds the answers on
    // return; `count` is then their number.
    void Get(std::wstring_view path, WhiteListResultEntry* entries, uint64_t& count) const;
    // Commands 0x23200013 and 0x23200014: the answers of the bits that `entries` name.
    void Clear(std::wstring_view path, const WhiteListResultEntry* entries, uint64_t count);
    void ClearAll(const WhiteListResultEntry* entries, uint64_t count);

    std::vector<WhiteListResultEntry> Stored(std::wstring_view path) const;
    void Store(std::wstring_view path, const std::vector<WhiteListResultEntry>& entries);
    std::size_t Files() const;
    void Reset();

private:
    using Answers = std::vector<WhiteListResultEntry>;
    // Transparent: a look-up by a view builds no string.
    using FileMap = std::map<std::wstring, Answers, std::less<>>;

    struct alignas(64) Shard {
        mutable SRWLOCK lock = SRWLOCK_INIT;
        FileMap files;
    };
    static constexpr std::size_t kShards = 64;

    Shard& ShardOf(std::wstring_view path);
    const Shard& ShardOf(std::wstring_view path) const;

    Shard m_shards[kShards];
};

}  // namespace refhost

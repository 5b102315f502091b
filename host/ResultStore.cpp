#include "ResultStore.h"

#include <algorithm>

#include "common/SlimLockGuards.h"

namespace refhost {

namespace {

// Code units are hashed as they come, so spellings that differ in case can land in different
// shards.
std::size_t Hash(std::wstring_view path) {
    // FNV-1a over the code units.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const wchar_t c : path) {
        hash = (hash ^ static_cast<uint16_t>(c)) * 0x100000001b3ull;
    }
    // Folding the upper half into the lower lets all 64 bits count even where size_t has 32.
    return static_cast<std::size_t>(hash ^ (hash >> 32));
}

// Codes are compared whole, not as masks: removing 3 leaves entries with 1 and 2 in place.
void RemoveBits(std::vector<WhiteListResultEntry>& held, const WhiteListResultEntry* entries,
                uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t bit = entries[i].checkCode;
        held.erase(std::remove_if(held.begin(), held.end(),
                                  [bit](const WhiteListResultEntry& e) { return e.checkCode == bit; }),
                   held.end());
    }
}

}  // namespace

ResultStore::Shard& ResultStore::ShardOf(std::wstring_view path) {
    return m_shards[Hash(path) % kShards];
}

const ResultStore::Shard& ResultStore::ShardOf(std::wstring_view path) const {
    return m_shards[Hash(path) % kShards];
}

void ResultStore::Set(std::wstring_view path, const WhiteListResultEntry* entries,
                      uint64_t count) {
    Shard& shard = ShardOf(path);
    ExclusiveSlimLockGuard lock(shard.lock);
    auto file = shard.files.find(path);
    if (file == shard.files.end()) {
        file = shard.files.emplace(std::wstring(path), Answers()).first;
    }
    Answers& held = file->second;
    for (uint64_t i = 0; i < count; ++i) {
        const WhiteListResultEntry& entry = entries[i];
        auto same = std::find_if(held.begin(), held.end(), [&](const WhiteListResultEntry& e) {
            return e.checkCode == entry.checkCode;
        });
        if (same != held.end()) {
            same->resultCode = entry.resultCode;
        } else if (held.size() < kMaxWhiteListResultEntries) {
            held.push_back(entry);
        }
    }
    if (held.empty()) {
        shard.files.erase(file);
    }
}

void ResultStore::Get(std::wstring_view path, WhiteListResultEntry* entries,
                      uint64_t& count) const {
    // The wanted bits, taken before the answers overwrite the array.
    uint32_t wanted[kMaxWhiteListResultEntries];
    const uint64_t asked = std::min<uint64_t>(count, kMaxWhiteListResultEntries);
    for (uint64_t i = 0; i < asked; ++i) {
        wanted[i] = entries[i].checkCode;
    }
    for (uint64_t i = 0; i < count; ++i) {
        entries[i] = WhiteListResultEntry{0, 0};
    }
    uint64_t written = 0;
    const Shard& shard = ShardOf(path);
    SharedSlimLockGuard lock(shard.lock);
    const auto file = shard.files.find(path);
    if (file != shard.files.end()) {
        for (const WhiteListResultEntry& entry : file->second) {
            if (written < count && std::find(wanted, wanted + asked, entry.checkCode) != wanted + asked) {
                entries[written++] = entry;
            }
        }
    }
    count = written;
}

void ResultStore::Clear(std::wstring_view path, const WhiteListResultEntry* entries,
                        uint64_t count) {
    Shard& shard = ShardOf(path);
    ExclusiveSlimLockGuard lock(shard.lock);
    const auto file = shard.files.find(path);
    if (file == shard.files.end()) {
        return;
    }
    RemoveBits(file->second, entries, count);
    if (file->second.empty()) {
        shard.files.erase(file);
    }
}

void ResultStore::ClearAll(const WhiteListResultEntry* entries, uint64_t count) {
    for (Shard& shard : m_shards) {
        ExclusiveSlimLockGuard lock(shard.lock);
        for (auto file = shard.files.begin(); file != shard.files.end();) {
            RemoveBits(file->second, entries, count);
            file = file->second.empty() ? shard.files.erase(file) : std::next(file);
        }
    }
}

std::vector<WhiteListResultEntry> ResultStore::Stored(std::wstring_view path) const {
    const Shard& shard = ShardOf(path);
    SharedSlimLockGuard lock(shard.lock);
    const auto file = shard.files.find(path);
    return file != shard.files.end() ? file->second : Answers();
}

void ResultStore::Store(std::wstring_view path, const std::vector<WhiteListResultEntry>& entries) {
    Shard& shard = ShardOf(path);
    ExclusiveSlimLockGuard lock(shard.lock);
    if (entries.empty()) {
        shard.files.erase(std::wstring(path));
        return;
    }
    shard.files[std::wstring(path)] = entries;
}

std::size_t ResultStore::Files() const {
    std::size_t files = 0;
    for (const Shard& shard : m_shards) {
        SharedSlimLockGuard lock(shard.lock);
        files += shard.files.size();
    }
    return files;
}

void ResultStore::Reset() {
    for (Shard& shard : m_shards) {
        ExclusiveSlimLockGuard lock(shard.lock);
        shard.files.clear();
    }
}

}  // namespace refhost

// The file-state cache front over the host's file-state cache and result store.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/filestat/FileStatCache.h"
#include "engine/results/WhiteListResult.h"

// The read call of the front's own SHA-1, ReadFile's signature.
using FileReadFunction = BOOL(WINAPI*)(HANDLE file, LPVOID buffer, DWORD bytesToRead,
                                       LPDWORD bytesRead, LPOVERLAPPED overlapped);

// Replaces the front's read call while it lives and puts the previous one back when it ends
// (tests only: a read that fails or ends early).
class ScopedFileReadForTesting {
public:
    explicit ScopedFileReadForTesting(FileReadFunction read);
    ~ScopedFileReadForTesting();
    ScopedFileReadForTesting(const ScopedFileReadForTesting&) = delete;
    ScopedFileReadForTesting& operator=(const ScopedFileReadForTesting&) = delete;

private:
    FileReadFunction m_previous;
};

class PYRXBased_FileStatCache : public FileStatCache {
public:
    static constexpr uint64_t kDefaultSizeLimit = 0x4000000;  // 64 MiB

    ~PYRXBased_FileStatCache() override = default;

    // 0 ok, 1 no file information, 2 the file cannot be opened, 3 the file is too large;
    // 0xE000000D (logged, `info->mask` 0) when memory runs out.
    uint32_t Get(const wchar_t* path, FileStatInfo* info, uint32_t noSizeLimit) override;
    // 0 when the host answered, 1 when it did not; 0xE000000D (logged) when memory runs out,
    // with the list's status 4 and no valid signature. `out` may be a list reused from an
    // earlier query (SignerInfoList::Reuse): its records' buffers are filled again in place.
    uint32_t QuerySignInfoByPath(const wchar_t* path, uint32_t bCreateFileWOplock,
                                 SignerInfoList* out) override;

    // The result store: 0 on success, 1 on failure.
    virtual uint32_t SetWlResult(const wchar_t* path, const WhiteListResultEntries* entries);
    virtual uint32_t GetWlResult(const wchar_t* path, uint32_t checkCode, WhiteListResultCache* cache);
    virtual uint32_t ClearWlResultByFilePath(const wchar_t* path, uint32_t checkCode);
    virtual uint32_t ClearAllWlResult(uint32_t checkCode);

    // Size and SHA-1 from the file itself, within the size limit: 0, or 2 (cannot open),
    // 3 (above the limit), 1 (no file information, a failed read, or a file that ends before
    // the size measured), 0xE000000D (memory ran out). Reads no more than the size measured.
    uint32_t _StandaloneGet(const wchar_t* path, FileStatInfo* info);

    uint64_t SizeLimit() const { return m_sizeLimit.load(std::memory_order_relaxed); }
    void SetSizeLimit(uint64_t bytes) { m_sizeLimit.store(bytes, std::memory_order_relaxed); }

private:
    uint32_t GetFromHostOrFile(const wchar_t* path, FileStatInfo* info, uint32_t noSizeLimit);
    static uint32_t AnswerOutOfMemory(const wchar_t* function, FileStatInfo* info);
    // The list's status and texts from the host query's outcome.
    static uint32_t AnswerSigners(WLStatus status, uint32_t hostStatus, SignerInfoList* out);

    std::atomic<uint64_t> m_sizeLimit{kDefaultSizeLimit};
};

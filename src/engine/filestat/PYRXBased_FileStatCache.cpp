/*
 * Answers file-state, signer and stored-result queries, mostly by translating between the host's
 * fixed-size records and the module's own structures. A file-state query goes to the host first
 * and falls back to opening and hashing the file here, which yields size and SHA-1 but no MD5.
 * Signer queries turn the host's outcome into a list status and a text in the first record. The
 * store operations expand a check code into a request array and pass it on with the path, if there
 * is one. The size limit and the replaceable read call are atomics shared by the threads.
 */
#include "engine/filestat/PYRXBased_FileStatCache.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>

#include "common/Log.h"
#include "common/PyrxHostRecords.h"
#include "common/PYRXEngineHelper.h"
#include "common/UniqueHandle.h"
#include "common/FileStatRecords.h"
#include "engine/digest/Sha1.h"
#include "engine/filestat/WLEngineHelperFileStat.h"

namespace {

// Equals 256 whole SHA-1 blocks, so full reads leave no tail to buffer between chunks.
constexpr DWORD kReadChunk = 16384;

// Passed to KX_LOG_AS by the helpers, so that their lines carry the name of the public operation.
constexpr const wchar_t* kGet = L"PYRXBased_FileStatCache::Get";
constexpr const wchar_t* kQuerySignInfo = L"PYRXBased_FileStatCache::QuerySignInfoByPath";

// The read function of the front's own SHA-1; null: ReadFile.
std::atomic<FileReadFunction> g_fileRead{nullptr};

FileReadFunction FileRead() {
    const FileReadFunction read = g_fileRead.load();
    return read != nullptr ? read : &ReadFile;
}

}  // namespace

// The exchange installs the new call and fetches the old one in one atomic step. Nested scopes
// must end in reverse order, or an outer function is restored too early.
ScopedFileReadForTesting::ScopedFileReadForTesting(FileReadFunction read)
    : m_previous(g_fileRead.exchange(read)) {}

ScopedFileReadForTesting::~ScopedFileReadForTesting() { g_fileRead.store(m_previous); }

// Nothing in the lower steps has to undo a failed allocation: whatever they had filled in, the
// handler withdraws it by clearing the mask and both valid flags.
uint32_t PYRXBased_FileStatCache::Get(const wchar_t* path, FileStatInfo* info, uint32_t noSizeLimit) {
    try {
        return GetFromHostOrFile(path, info, noSizeLimit);
    } catch (const std::bad_alloc&) {
        return AnswerOutOfMemory(kGet, info);
    }
}

// Leaves path, size and digest bytes as they are; with the mask and flags at 0 the caller must not
// read them.
uint32_t PYRXBased_FileStatCache::AnswerOutOfMemory(const wchar_t* function, FileStatInfo* info) {
    KX_LOG_AS(function, 20, L"insufficient memory");
    info->mask = 0;
    info->md5Valid = 0;
    info->sha1Valid = 0;
    return filestat::kOutOfMemory;
}

uint32_t PYRXBased_FileStatCache::GetFromHostOrFile(const wchar_t* path, FileStatInfo* info,
                                                    uint32_t noSizeLimit) {
    // The mask carries the request in and the answer out, so both wishes are read before it is
    // zeroed. A mask of 6 sets both flags here.
    const bool wantMD5 = (info->mask & fileinfo::kMD5) != 0;
    const bool wantSHA1 = (info->mask & fileinfo::kSHA1) != 0;
    info->mask = 0;
    // A path the host record cannot carry whole would name another file: answer from the file.
    if (path == nullptr || std::wcslen(path) > fsc::kRequestPathChars) {
        return _StandaloneGet(path, info);
    }
    FileStatQueryRequest request;
    std::memset(&request, 0, sizeof(request));
    std::wcsncpy(request.path, path, fsc::kRequestPathChars);
    request.mask = (wantMD5 ? fsc::kMaskMD5 : 0) | (wantSHA1 ? fsc::kMaskSHA1 : 0) |
                   (noSizeLimit != 0 ? fsc::kMaskNoSizeLimit : 0);
    FileStatQueryResult result;
    std::memset(&result, 0, sizeof(result));
    // Too large is a final answer from the host. Any other failure leads to the file itself, where
    // the limit is checked again.
    const WLStatus status = WLEngineHelper::QJ_HelpQueryFileStatEx(&request, &result);
    if (status == wlstatus::kFileTooLarge) {
        return filestat::kTooLarge;
    }
    if (WLFailed(status)) {
        return _StandaloneGet(path, info);
    }
    // This assignment can throw. It comes before any mask bit is set, and Get catches the
    // exception.
    info->path = path;
    info->size = result.size;
    info->mask |= fileinfo::kBasic;
    if (wantMD5) {
        std::memcpy(info->md5, result.md5, sizeof(info->md5));
        info->md5Valid = 1;
        info->mask |= fileinfo::kMD5;
    }
    if (wantSHA1) {
        std::memcpy(info->sha1, result.sha1, sizeof(info->sha1));
        info->sha1Valid = 1;
        info->mask |= fileinfo::kSHA1;
    }
    return filestat::kOk;
}

// Computes the SHA-1 whether or not it was asked for and never an MD5, so a caller that wanted MD5
// has to look at the returned mask.
uint32_t PYRXBased_FileStatCache::_StandaloneGet(const wchar_t* path, FileStatInfo* info) {
    // Sharing read, write and delete lets the open succeed while another process holds the file
    // for writing or has marked its handle for deletion, provided that process shares reading.
    UniqueHandle file(CreateFileW(path != nullptr ? path : L"", GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (!file) {
        KX_LOG(40, L"cannot open file `%s', gle=0x%.8x", path != nullptr ? path : L"",
               GetLastError());
        return filestat::kCannotOpen;
    }
    BY_HANDLE_FILE_INFORMATION details;
    if (!GetFileInformationByHandle(file.Get(), &details)) {
        KX_LOG(20, L"unexpected error when querying file information, gle=0x%.8x", GetLastError());
        return filestat::kNoInformation;
    }
    // Joins the two 32-bit halves: high 1 and low 0 give 4294967296 bytes. Without the cast before
    // the shift the high half would be lost.
    const uint64_t size = (static_cast<uint64_t>(details.nFileSizeHigh) << 32) | details.nFileSizeLow;
    const uint64_t limit = SizeLimit();
    // The limit itself still passes: under the default, a file of exactly 67108864 bytes is hashed
    // and one byte more is refused.
    if (size > limit) {
        KX_LOG(60, L"file(%s)(size=%lld) is larger than the limit(%d)", path,
               static_cast<long long>(size), static_cast<int>(static_cast<uint32_t>(limit)));
        return filestat::kTooLarge;
    }
    // Caught here as well as in Get, because this method is public and may be called directly. The
    // path is not null at this point, since the open succeeded.
    try {
        info->path = path;
    } catch (const std::bad_alloc&) {
        return AnswerOutOfMemory(L"PYRXBased_FileStatCache::_StandaloneGet", info);
    }
    info->attributes = details.dwFileAttributes;
    info->size = size;
    info->mask |= fileinfo::kBasic;

    // At most the size measured is read: a file that grows meanwhile, or a device that never
    // ends, is hashed no further than its limit was checked for.
    SHA1_CTX sha;
    SHA1_Init(&sha);
    uint8_t chunk[kReadChunk];
    // Fetched once per file, so one digest is read through one function even if the replacement
    // changes meanwhile.
    const FileReadFunction readFile = FileRead();
    // A file of 40000 bytes takes reads of 16384, 16384 and 7232. Short reads only add turns, and
    // an empty file skips the loop and gets the digest of an empty message.
    for (uint64_t left = size; left > 0;) {
        const DWORD wanted = static_cast<DWORD>(std::min<uint64_t>(left, kReadChunk));
        DWORD read = 0;
        const BOOL readOk = readFile(file.Get(), chunk, wanted, &read, nullptr);
        // A digest of part of the file is no digest of the file.
        if (!readOk) {
            KX_LOG(20, L"read failed while hashing `%s', gle=0x%.8x", path, GetLastError());
        } else if (read == 0) {
            KX_LOG(20, L"file `%s' ended after %lld of its %lld bytes while hashing", path,
                   static_cast<long long>(size - left), static_cast<long long>(size));
        }
        // A read of 0 bytes must end the loop, since `left` would never shrink. Clearing the mask
        // also withdraws the basic part set above.
        if (!readOk || read == 0) {
            info->mask = 0;
            info->sha1Valid = 0;
            return filestat::kNoInformation;
        }
        // Keeps a replaced read call that reports too many bytes from running past the chunk and
        // from wrapping the unsigned `left` below zero.
        read = std::min(read, wanted);
        SHA1_Update(&sha, chunk, read);
        left -= read;
    }
    SHA1_Final(&sha);
    std::memcpy(info->sha1, sha.digest, sizeof(info->sha1));
    info->sha1Valid = 1;
    info->mask |= fileinfo::kSHA1;
    return filestat::kOk;
}

uint32_t PYRXBased_FileStatCache::QuerySignInfoByPath(const wchar_t* path, uint32_t bCreateFileWOplock,
                                                      SignerInfoList* out) {
    // Preset to a code that AnswerSigners has no case for: if the query fails without storing a
    // host status, the list's own status stays as it is.
    uint32_t hostStatus = static_cast<uint32_t>(kPyrxHostInvalidHandle);
    const WLStatus status =
        WLEngineHelper::QJ_HelpQuerySignInfoByPath(path, bCreateFileWOplock, out, &hostStatus);
    // AnswerSigners may allocate for a record or a text. Both ways of running out of memory, the
    // host query's and this one, meet at the assignments below, which cannot throw.
    try {
        if (status != wlstatus::kOutOfMemory) {
            return AnswerSigners(status, hostStatus, out);
        }
    } catch (const std::bad_alloc&) {
        KX_LOG_AS(kQuerySignInfo, 20, L"insufficient memory");
    }
    out->status = signerlist::kOutOfMemory;
    out->hasValidSign = 0;
    return wlstatus::kOutOfMemory;
}

uint32_t PYRXBased_FileStatCache::AnswerSigners(WLStatus status, uint32_t hostStatus,
                                                SignerInfoList* out) {
    // The texts below go into record 0, so the list must hold one, even if the caller passed it
    // empty.
    if (out->signers.empty()) {
        out->signers.emplace_back();
    }
    std::wstring& first = out->signers[0].subject;
    // A text is written only where the first subject is still empty, so a signer name already
    // found survives a failed query.
    if (WLFailed(status)) {
        switch (static_cast<int32_t>(hostStatus)) {
        case kPyrxHostCannotOpenFile:
            out->status = signerlist::kCannotOpen;
            if (first.empty()) {
                first = L"Fail: open file to get catalog sign";
            }
            break;
        case kPyrxHostCannotVerifySignature:
            out->status = signerlist::kHostFailed;
            if (first.empty()) {
                first = L"Fail: acquireContext/caclHash to verify catalog sign";
            }
            break;
        case kPyrxHostBufferTooSmall:
            out->status = signerlist::kHostFailed;
            if (first.empty()) {
                first = L"Fail: insufficient resource to get sign";
            }
            break;
        default:
            break;
        }
        KX_LOG_AS(kQuerySignInfo, 40, L"fail, ret = %x", status);
        return 1;
    }
    if (out->hasValidSign == 1) {
        return 0;
    }
    out->status = signerlist::kNoVerifiedSignature;
    // Here the subject is overwritten: a name without a valid signature becomes the invalid text,
    // and an empty one means no signature was met. Both count as answered and return 0.
    first = first.empty() ? L"Success: no digital sign found" : L"Success: invalid sign";
    return 0;
}

uint32_t PYRXBased_FileStatCache::SetWlResult(const wchar_t* path, const WhiteListResultEntries* entries) {
    if (path == nullptr) {
        KX_LOG(20, L"File path is empty");
        return 1;
    }
    // Nothing to store is a success, and the host is not called.
    if (entries == nullptr || entries->count == 0) {
        return 0;
    }
    // The whole array is copied whatever the count says, while the count passed on is capped at
    // the array's length; entries beyond it are dropped.
    WhiteListResultEntry copy[kMaxWhiteListResultEntries];
    std::memcpy(copy, entries->entries, sizeof(copy));
    const uint64_t count = std::min<uint64_t>(entries->count, kMaxWhiteListResultEntries);
    const WLStatus status = PYRXEngineHelper::SetFscWlResult(path, count, copy);
    if (WLFailed(status)) {
        KX_LOG(40, L"fail, ret = %x", status);
        return 1;
    }
    return 0;
}

namespace {

// The request array of `checkCode` for the store operation `operation`; 0 entries (logged
// under the operation's name) when the code names no module.
std::size_t RequestFor(const wchar_t* operation, uint32_t checkCode,
                       WhiteListResultEntry (&request)[kMaxWhiteListResultEntries]) {
    const std::size_t requested = BuildResultRequest(checkCode, request);
    if (requested == 0) {
        KX_LOG_AS(operation, 40, L"no entry is extracted from check code");
    }
    return requested;
}

// 1 (logged under the operation's name) for a failed host call, else 0.
uint32_t StoreOutcome(const wchar_t* operation, WLStatus status) {
    if (WLFailed(status)) {
        KX_LOG_AS(operation, 40, L"fail, ret = %x", status);
        return 1;
    }
    return 0;
}

constexpr const wchar_t* kGetWlResult = L"PYRXBased_FileStatCache::GetWlResult";
constexpr const wchar_t* kClearWlResult = L"PYRXBased_FileStatCache::ClearWlResultByFilePath";
constexpr const wchar_t* kClearAllWlResult = L"PYRXBased_FileStatCache::ClearAllWlResult";

}  // namespace

uint32_t PYRXBased_FileStatCache::GetWlResult(const wchar_t* path, uint32_t checkCode,
                                              WhiteListResultCache* cache) {
    if (path == nullptr) {
        KX_LOG(20, L"pwszFilePath is nullptr");
        return 1;
    }
    WhiteListResultEntry request[kMaxWhiteListResultEntries];
    const std::size_t requested = RequestFor(kGetWlResult, checkCode, request);
    if (requested == 0) {
        return 0;
    }
    // Goes in as the number of entries requested and comes back as the number the host filled into
    // the same array.
    uint64_t count = requested;
    const WLStatus status = PYRXEngineHelper::GetFscWlResult(path, &count, request);
    // The returned count is checked before it bounds the loop; a larger one would read past the
    // end of `request`.
    if (WLFailed(status) || count > kMaxWhiteListResultEntries) {
        KX_LOG(40, L"fail, ret = %x, entryCount = %u", status, static_cast<unsigned>(count));
        return 1;
    }
    // Reached only after a good answer, so a failed call leaves the cache's earlier results in
    // place.
    cache->results.clear();
    for (uint64_t i = 0; i < count; ++i) {
        cache->results.emplace(request[i].checkCode, request[i].resultCode);  // first one stays
    }
    return 0;
}

uint32_t PYRXBased_FileStatCache::ClearWlResultByFilePath(const wchar_t* path, uint32_t checkCode) {
    if (path == nullptr) {
        KX_LOG(20, L"pwszFilePath is nullptr");
        return 1;
    }
    WhiteListResultEntry request[kMaxWhiteListResultEntries];
    const std::size_t requested = RequestFor(kClearWlResult, checkCode, request);
    // A code that names no module clears nothing and still returns 0; only the log line tells.
    if (requested == 0) {
        return 0;
    }
    return StoreOutcome(kClearWlResult,
                        PYRXEngineHelper::ClearFscWlResult(path, requested, request));
}

// Takes no path: the request array alone selects what the host clears.
uint32_t PYRXBased_FileStatCache::ClearAllWlResult(uint32_t checkCode) {
    WhiteListResultEntry request[kMaxWhiteListResultEntries];
    const std::size_t requested = RequestFor(kClearAllWlResult, checkCode, request);
    if (requested == 0) {
        return 0;
    }
    return StoreOutcome(kClearAllWlResult, PYRXEngineHelper::ClearAllFscWlResult(requested, request));
}

/*
 * Answers queries for a file's size and digests and for its signers, from a script stored for the
 * path or else from the real file. Both queries check the caller's record, then go through
 * FindForQuery, which counts the query and finds the script. Scripted and real signers are written
 * by the same AnswerSigners. The mutex guards the scripts, counters and recorded slot counts,
 * except that lock-free queries read the scripts without it. Stored scripts are never modified,
 * only replaced, so an answer in progress can go on reading the one it holds.
 */
#include "FileStateService.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "AuthenticodeSigners.h"
#include "FileDigest.h"
#include "common/FileStatRecords.h"
#include "common/PyrxHostRecords.h"

namespace refhost {

namespace {

// Must fold case with the same function as PathLess. Only case is evened out: "C:\a" and "C:/a"
// remain two different keys.
std::wstring Key(const std::wstring& path) {
    std::wstring key = path;
    std::transform(key.begin(), key.end(), key.begin(), [](wchar_t c) { return std::towupper(c); });
    return key;
}

}  // namespace

void FileStateService::Script(const std::wstring& path, FileStateScript script) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[Key(path)] = std::make_shared<const FileStateScript>(std::move(script));
}

// Drops the scripts as well as the counts. The recording and lock-free settings stay as they are.
void FileStateService::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts.clear();
    m_fileStatQueries = 0;
    m_signerQueries = 0;
    m_slotCountsOffered.clear();
}

uint32_t FileStateService::FileStatQueries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileStatQueries;
}

uint32_t FileStateService::SignerQueries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_signerQueries;
}

std::vector<uint64_t> FileStateService::SignerSlotCountsOffered() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slotCountsOffered;
}

void FileStateService::SetRecording(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recording = on;
}

// Folds both sides one character at a time, so neither side has to be in upper case. When one path
// is the start of the other, the shorter sorts first: "C:\AB" comes before "c:\abc" because five
// characters match and 5 < 6.
bool FileStateService::PathLess::operator()(std::wstring_view a, std::wstring_view b) const {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const wchar_t left = static_cast<wchar_t>(std::towupper(a[i]));
        const wchar_t right = static_cast<wchar_t>(std::towupper(b[i]));
        if (left != right) {
            return left < right;
        }
    }
    return a.size() < b.size();
}

void FileStateService::SetLockFree(bool on) { m_lockFree.store(on); }

// Returns a shared reference taken under the lock, which is what lets the caller read the script
// after the lock is gone.
std::shared_ptr<const FileStateScript> FileStateService::FindLocked(std::wstring_view path) const {
    const auto found = m_scripts.find(path);
    return found != m_scripts.end() ? found->second : nullptr;
}

const FileStateScript* FileStateService::FindForQuery(
    std::wstring_view path, bool signerQuery, uint64_t slotCount,
    std::shared_ptr<const FileStateScript>& holder) {
    // Leaves `holder` empty, since copying the shared pointer would write a reference count that
    // all querying threads share.
    if (m_lockFree.load(std::memory_order_relaxed)) {
        const auto found = m_scripts.find(path);
        return found != m_scripts.end() ? found->second.get() : nullptr;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Queries are counted whether or not a script is found, and before any failure is answered.
    if (signerQuery) {
        ++m_signerQueries;
        if (m_recording) {
            m_slotCountsOffered.push_back(slotCount);
        }
    } else {
        ++m_fileStatQueries;
    }
    holder = FindLocked(path);
    return holder.get();
}

int32_t FileStateService::QueryFileStat(void* input, uint32_t inputSize, void* output,
                                        uint32_t* outputSize, uint64_t maxSha1Size,
                                        bool impersonating) {
    // *outputSize must hold the buffer's capacity on entry. On every failure below, the output and
    // its size are left untouched.
    if (input == nullptr || inputSize < sizeof(FileStatQueryInput) || output == nullptr ||
        outputSize == nullptr || *outputSize < sizeof(FileStatQueryResult)) {
        return kPyrxHostInvalidParameter;
    }
    FileStatQueryInput request;
    std::memcpy(&request, input, sizeof(request));
    if (request.path == nullptr) {
        return kPyrxHostInvalidParameter;
    }
    const wchar_t* path = request.path;
    std::shared_ptr<const FileStateScript> holder;
    const FileStateScript* script = FindForQuery(path, false, 0, holder);
    // Only negative values count as failures here. The general failure is tested first, so it wins
    // over the one for threads that do not impersonate.
    if (script && script->fileStatStatus < 0) {
        return script->fileStatStatus;
    }
    if (script && !impersonating && script->fileStatStatusNotImpersonated < 0) {
        return script->fileStatStatusNotImpersonated;
    }
    FileStatQueryResult result;
    std::memset(&result, 0, sizeof(result));
    // A scripted answer needs no file on disk. It also passes over the size limit and the mask:
    // the MD5 is given even if it was not asked for.
    if (script && script->overrideDigests) {
        result.size = script->size;
        std::memcpy(result.md5, script->md5, sizeof(result.md5));
        std::memcpy(result.sha1, script->sha1, sizeof(result.sha1));
    } else {
        WIN32_FILE_ATTRIBUTE_DATA attributes{};
        if (!GetFileAttributesExW(path, GetFileExInfoStandard, &attributes)) {
            return kPyrxHostCannotOpenFile;
        }
        const uint64_t fileSize =
            (static_cast<uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
        // A file of exactly the limit is still hashed; one byte more is refused unless the mask
        // lifts the limit.
        if (fileSize > maxSha1Size && (request.mask & fsc::kMaskNoSizeLimit) == 0) {
            return kPyrxHostFileTooLarge;
        }
        uint64_t size = 0;
        // The MD5 costs a second pass over the file, so it is made only when asked for, and
        // otherwise stays zero. The size answered is the number of bytes the last pass read, not
        // the one from the attributes.
        if (!DigestFile(path, CALG_SHA1, result.sha1, sizeof(result.sha1), &size) ||
            ((request.mask & fsc::kMaskMD5) != 0 &&
             !DigestFile(path, CALG_MD5, result.md5, sizeof(result.md5), &size))) {
            return kPyrxHostFailure;
        }
        result.size = size;
    }
    std::memcpy(output, &result, sizeof(result));
    *outputSize = sizeof(result);
    return 0;
}

int32_t FileStateService::QuerySignInfo(void* input, uint32_t inputSize) {
    if (input == nullptr || inputSize < sizeof(SignInfoQueryRequest)) {
        return kPyrxHostInvalidParameter;
    }
    auto* request = static_cast<SignInfoQueryRequest*>(input);
    if (request->path == nullptr) {
        return kPyrxHostInvalidParameter;
    }
    std::shared_ptr<const FileStateScript> holder;
    const FileStateScript* script = FindForQuery(request->path, true, request->slotCount, holder);
    if (script == nullptr) {
        // A file without a script: its real embedded signer.
        FileStateScript real;
        // An unsigned file is no failure: the signer list stays empty and the query succeeds with
        // a slot count of 0.
        if (!ReadEmbeddedSigners(request->path, real.signers)) {
            return kPyrxHostCannotOpenFile;
        }
        return AnswerSigners(request, real);
    }
    return AnswerSigners(request, *script);
}

// The caller learns the sizes it needs by retrying. With one signer that has a 270-byte key, an
// offer of no slots is answered "too small" with a count of 1. One slot with a key length of 0 is
// answered "too small" with the length set to 270, and the third call succeeds.
int32_t FileStateService::AnswerSigners(SignInfoQueryRequest* request,
                                        const FileStateScript& script) {
    if (script.signerStatus < 0) {
        return script.signerStatus;
    }
    const uint64_t offered = request->slotCount;
    if (script.alwaysTooSmall) {
        // The larger of the two counts is written, so the answer never asks for fewer slots than
        // were offered.
        request->slotCount = std::max<uint64_t>(offered, script.signers.size());
        return kPyrxHostBufferTooSmall;
    }
    if (script.signers.size() > offered) {
        request->slotCount = script.signers.size();
        return kPyrxHostBufferTooSmall;
    }
    bool keysFit = true;
    // All the slots are measured before any is filled, so one retry can correct every key length
    // at once.
    for (std::size_t i = 0; i < script.signers.size(); ++i) {
        PyrxSignerEntry& slot = request->slots[i];
        if (script.signers[i].key.size() > slot.keyLength) {
            slot.keyLength = script.signers[i].key.size();
            keysFit = false;
        }
    }
    if (!keysFit) {
        return kPyrxHostBufferTooSmall;
    }
    for (std::size_t i = 0; i < script.signers.size(); ++i) {
        const HostSigner& signer = script.signers[i];
        PyrxSignerEntry& slot = request->slots[i];
        std::memset(slot.subject, 0, sizeof(slot.subject));
        std::wcsncpy(slot.subject, signer.subject.c_str(), 255);
        slot.signTime = signer.signTime;
        slot.verified = signer.verified ? 1 : 0;
        // A serial longer than the slot's array is cut, and serialLength tells the bytes copied.
        const std::size_t serial = std::min<std::size_t>(signer.serial.size(), sizeof(slot.serial));
        std::memcpy(slot.serial, signer.serial.data(), serial);
        slot.serialLength = serial;
        // With a null key pointer only the length is reported.
        if (slot.key != nullptr) {
            std::memcpy(slot.key, signer.key.data(), signer.key.size());
        }
        slot.keyLength = signer.key.size();
    }
    request->slotCount = script.signers.size();
    // The scripted false values go in last, over a complete answer that still reports success.
    // Slot 0 is touched only if the caller offered one.
    if (script.hostileSlotCount != 0) {
        request->slotCount = script.hostileSlotCount;
    }
    if (script.hostileKeyLength != 0 && offered > 0) {
        request->slots[0].keyLength = script.hostileKeyLength;
    }
    return 0;
}

}  // namespace refhost

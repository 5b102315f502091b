// The reference host's file-state cache: size and digests of real files (command 0x23200004)
// and signers (command 0x23200025), scripted per path or, for a file without a script, the
// file's real embedded Authenticode signer, with the failures a host may answer.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct SignInfoQueryRequest;

namespace refhost {

struct HostSigner {
    std::wstring subject;
    bool verified = false;
    std::vector<uint8_t> serial;
    std::vector<uint8_t> key;
    FILETIME signTime = {};
};

// What the host answers for one path.
struct FileStateScript {
    int32_t fileStatStatus = 0;          // a failure status answers 0x23200004 with it
    // A failure status that answers 0x23200004 only for a thread that does not impersonate
    // (a file that only the process's user can open).
    int32_t fileStatStatusNotImpersonated = 0;
    bool overrideDigests = false;        // answer these instead of the file's own
    uint64_t size = 0;
    uint8_t md5[16] = {};
    uint8_t sha1[20] = {};
    std::vector<HostSigner> signers;     // answered by 0x23200025
    int32_t signerStatus = 0;            // a failure status answers 0x23200025 with it
    bool alwaysTooSmall = false;         // kPyrxHostBufferTooSmall on every signer query
    // Corrupt answers: counts and lengths beyond what was offered.
    uint64_t hostileSlotCount = 0;       // written as the slot count when non-zero
    uint64_t hostileKeyLength = 0;       // written into slot 0 when non-zero
};

class FileStateService {
public:
    void Script(const std::wstring& path, FileStateScript script);
    void Clear();
    uint32_t FileStatQueries() const;
    uint32_t SignerQueries() const;
    std::vector<uint64_t> SignerSlotCountsOffered() const;
    // Off: the slot counts offered are not kept (the query counters still count).
    void SetRecording(bool on);
    // On (the host's benchmark mode): queries read the scripts without the lock and count
    // nothing, so that queries from many threads share no written line. Nothing may script
    // or clear while it is on.
    void SetLockFree(bool on);

    // Size and digests of a real file, unless scripted otherwise. A real file larger than
    // `maxSha1Size` answers kPyrxHostFileTooLarge unless the request's mask has the no-limit bit.
    // `impersonating`: the caller's thread impersonates.
    int32_t QueryFileStat(void* input, uint32_t inputSize, void* output, uint32_t* outputSize,
                          uint64_t maxSha1Size, bool impersonating = false);
    int32_t QuerySignInfo(void* input, uint32_t inputSize);

private:
    // The signers of `script` into the request's slots, or the script's failure.
    static int32_t AnswerSigners(SignInfoQueryRequest* request, const FileStateScript& script);
    // Called with m_mutex held.
    std::shared_ptr<const FileStateScript> FindLocked(std::wstring_view path) const;
    // The script of `path` for one query, counted unless lock-free; `holder` keeps it alive
    // while the lock is taken (a lock-free query needs no holder: nothing scripts meanwhile).
    const FileStateScript* FindForQuery(std::wstring_view path, bool signerQuery,
                                        uint64_t slotCount,
                                        std::shared_ptr<const FileStateScript>& holder);

    // Orders paths without regard to case; the keys are stored upper-cased, and a look-up by
    // a view builds no string.
    struct PathLess {
        using is_transparent = void;
        bool operator()(std::wstring_view a, std::wstring_view b) const;
    };

    mutable std::mutex m_mutex;
    // A script in use stays alive while it is replaced.
    std::map<std::wstring, std::shared_ptr<const FileStateScript>, PathLess> m_scripts;
    std::atomic<bool> m_lockFree{false};
    bool m_recording = true;
    uint32_t m_fileStatQueries = 0;
    uint32_t m_signerQueries = 0;
    std::vector<uint64_t> m_slotCountsOffered;
};

}  // namespace refhost

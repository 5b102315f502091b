// The reference host platform: loads kestrum.dll as the real host does, registers its
// query-interface, call-function, release-interface and file-rating functions, hands out
// interface handles, and answers (or records, scripts, fails and holds) every host call.
// Every test and the command-line front use this one host.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/PyrxHostRecords.h"
#include "engine/modules/dsv/DSVRecords.h"

struct PyrxInterfaceData;
struct KXRTERateFileParams;

#include "FileStateService.h"
#include "ResultStore.h"

namespace refhost {

// The largest file size for SHA-1 digests until a test sets another.
constexpr uint64_t kDefaultMaxSha1Size = 64ull * 1024 * 1024;

// A process the host answers for in place of (or beside) the processes of this machine.
struct ScriptedProcess {
    std::wstring imagePath;
    std::wstring name;
    uint32_t secondValue = 0;
    uint64_t imageFileSize = 0;
    uint8_t sha1[20] = {};
    uint8_t md5[16] = {};
};

// How the host answers one ZPQ policy group.
struct ZpqGroupScript {
    int32_t contextStatus = kPyrxHostSuccess;    // answer of opening a context for the group
    int32_t queryStatus = kPyrxHostSuccess;      // answer of a policy query in that context
    std::wstring resultSection;
    std::wstring policyText;
    std::wstring afiText;
    uint32_t AFIInfo = 0;
    uint32_t policyValue = 0;
};

// When the host answers kPyrxHostBufferTooSmall to a text-buffer command although the buffer would do.
enum class TooSmallMode { Never, Once, Always };

// The exports of kestrum.dll.
struct KestrumApi {
    uint32_t (*Initialize)(uint32_t flag) = nullptr;
    uint32_t (*DeInitialize)() = nullptr;
    uint32_t (*DeleteInstance)() = nullptr;
    uint32_t (*RegisterCallbackFunction)(uint32_t id, void* function) = nullptr;
    uint32_t (*UnRegisterCallbackFunction)(uint32_t id) = nullptr;
    uint32_t (*SetFlagConfig)(void* handle, uint32_t id, uint32_t value) = nullptr;
    uint32_t (*GetFlagConfig)(void* handle, uint32_t id, uint32_t* value) = nullptr;
    uint32_t (*ExecuteCommand)(void* handle, uint32_t command, const void* input, uint64_t inSize,
                               void* output, uint64_t* outSize) = nullptr;
    uint32_t (*GetBlobConfig)(void* handle, uint32_t id, void* buffer, uint32_t* size) = nullptr;
    uint32_t (*SetBlobConfig)(void* handle, uint32_t id, const void* buffer, uint32_t size) = nullptr;
    uint32_t (*DispatchEvent)(const void* event) = nullptr;
    // The signature interface.
    uint32_t (*DSVInit)() = nullptr;
    uint32_t (*DSVDeinit)() = nullptr;
    uint32_t (*DSVVerifyFile)(const DSVVerifyFileRequest* request,
                              DSVVerifyFileResult* result) = nullptr;
    uint32_t (*DSVCheckGCLByFile)(const DSVVerifyFileRequest* request,
                                  DSVVerifyFileResult* result) = nullptr;
    uint32_t (*DSVSetFileSizeLimitation)(uint64_t bytes) = nullptr;
    uint32_t (*DSVGetFileSizeLimitation)(uint64_t* bytes) = nullptr;
    uint32_t (*DSVSetDSVDLLFolder)(const wchar_t* folder) = nullptr;
    uint32_t (*DSVGetPatternVUId)(void* buffer, uint32_t* size) = nullptr;
    uint32_t (*DSVUpdatePattern)() = nullptr;
};

// One call of the host's call-function as the module made it.
struct CallRecord {
    uint32_t module = 0;
    uint32_t subModule = 0;
    uint32_t command = 0;
    std::vector<uint8_t> input;       // the input bytes as sent
    uint32_t outputCapacity = 0;      // *outputSize on entry (0 when null)
    bool outputPresent = false;
    int32_t status = 0;               // what the host answered
    DWORD threadId = 0;
    bool impersonating = false;       // the calling thread had a token of its own
};

// What a scripted answer sees and may write.
struct CallContext {
    uint32_t command;
    void* input;
    uint32_t inputSize;
    void* output;
    uint32_t* outputSize;
    bool impersonating = false;       // the calling thread had a token of its own
};
using CommandHandler = std::function<int32_t(CallContext&)>;

// The rating the file-rating function answers for a path it has no rating for: undetermined.
constexpr uint32_t kRatingUndetermined = 0xFFFFFFFF;
// HoldNextCall's key for the file-rating function (no host command has it).
constexpr uint32_t kRateFileCall = 0xFFFF0021;

// One call of the file-rating function as the module made it: the request's bytes, and what
// its pointers pointed to (an empty text for a null pointer).
struct RatingRecord {
    std::vector<uint8_t> request;     // the 88 bytes of KXRTERateFileParams
    std::wstring imagePath;
    std::vector<uint8_t> md5;         // 16 bytes, empty for a null pointer
    std::vector<uint8_t> sha1;        // 20 bytes, empty for a null pointer
    std::wstring callerName;
    std::wstring callerVersion;
    std::wstring callerPatternVersion;
    std::wstring callerExtraInfo;
    uint32_t rating = 0;              // what the host answered
    DWORD threadId = 0;
    bool impersonating = false;
};

class ReferenceHost {
public:
    // The one host of this process (the module's callbacks carry no context of their own).
    static ReferenceHost& Instance();

    // Loads kestrum.dll (by default the one beside the running program) and resolves its
    // exports. False, with the reason in LastError(), when the file or an export is missing.
    bool Load(const std::wstring& dllPath = std::wstring());
    // Frees the library; the module's static objects are destroyed.
    void Unload();
    bool IsLoaded() const { return m_module != nullptr; }
    HMODULE Module() const { return m_module; }
    const KestrumApi& Api() const { return m_api; }
    const std::wstring& LastError() const { return m_lastError; }
    static std::wstring DefaultDllPath();

    // Registers ids 4, 5, 6 and, with `withRating`, 33.
    void RegisterCallbacks(bool withRating = true);
    void UnregisterCallbacks();

    // Handles given out and given back, and calls made.
    uint32_t HandlesGiven() const;
    uint32_t HandlesReleased() const;
    uint32_t OpenHandles() const;
    std::vector<CallRecord> Calls() const;
    // Calls of one command that reached the host (also counted while not recording).
    uint32_t CommandCount(uint32_t command) const;
    // Off: calls and signer slot counts are counted but not recorded, so that benchmarks measure
    // the module rather than the host's bookkeeping. On again after Reset.
    void SetRecording(bool on);
    uint32_t RatingCalls() const;
    void ClearRecords();

    // Scripting: the answer for one command, replacing the default "not supported".
    void SetCommandHandler(uint32_t command, CommandHandler handler);
    void ClearCommandHandlers();
    // Makes every interface query for (module, subModule) answer null.
    void RefuseInterface(uint32_t module, uint32_t subModule, bool refuse = true);
    // The rating the file-rating function answers for every path without a rating of its
    // own (kRatingUndetermined after Reset), and for one path (compared without case).
    void SetRating(uint32_t rating);
    void SetRating(const std::wstring& path, uint32_t rating);
    // Every call of the file-rating function since the last Reset or ClearRecords.
    std::vector<RatingRecord> RatingRequests() const;

    // Holds the next call of `command` (kRateFileCall: of the file-rating function) inside the
    // host until ReleaseHeldCall(); WaitForHeldCall returns once such a call has arrived (false
    // on time-out).
    void HoldNextCall(uint32_t command);
    bool WaitForHeldCall(DWORD milliseconds);
    void ReleaseHeldCall();

    // Resets scripts, records, holds, the result store, processes and ZPQ groups; keeps the
    // library loaded.
    void Reset();

    // Benchmark mode: the host keeps no call records, hands out one fixed handle per interface
    // and answers every call from its own records without a host-wide lock and without asking
    // for the calling thread's token (a wineserver round trip under Wine), so that calls from
    // many threads scale. Every call counts as made without impersonation. The file-state
    // scripts, the ratings, the SHA-1 limit and the result store answer as they stand, and the
    // next call of a command is held as HoldNextCall says; command handlers, refusals and
    // too-small answers play no part. Scripts and ratings must not change while it is on.
    void SetBenchmarkMode(bool on);
    // Off: the result store answers its reads but drops what the module stores, so that
    // repeated checks of one file decide again each time (a benchmark of decisions). On again
    // after Reset.
    void KeepStoredResults(bool keep);

    // The result store: per file path, at most 32 answers {module bit, result code}.
    std::vector<WhiteListResultEntry> StoredResults(const std::wstring& path) const;
    void StoreResults(const std::wstring& path, const std::vector<WhiteListResultEntry>& entries);
    size_t StoredFiles() const;

    // Processes: scripted ids first, then the real processes of this machine.
    void SetProcess(uint32_t processId, const ScriptedProcess& process);
    // Answers kPyrxHostBufferTooSmall to `command` (0x23200001 or 0x23200002) with at least
    // `neededCapacity` characters as the needed size, once or on every call.
    void SetTooSmall(uint32_t command, TooSmallMode mode, uint32_t neededCapacity = 0);

    void SetMaxSha1Size(uint64_t size);

    // The file-state cache: real files' size and digests, scripted signers and failures.
    FileStateService& FileState() { return m_fileState; }

    // ZPQ: the answers for one policy group (an unscripted group lists no file).
    void SetPolicyGroup(uint32_t groupId, const ZpqGroupScript& script);
    uint32_t ZpqContextsOpened() const;

    // The host's functions as the module sees them.
    static PyrxInterfaceData* QueryInterface(uint32_t module, uint32_t subModule);
    static int32_t CallFunc(PyrxInterfaceData* handle, uint32_t command, void* input,
                            uint32_t inputSize, void* output, uint32_t* outputSize);
    static void ReleaseInterface(PyrxInterfaceData* handle);
    static uint32_t RateFile(KXRTERateFileParams* params);

private:
    ReferenceHost();
    ~ReferenceHost();
    ReferenceHost(const ReferenceHost&) = delete;
    ReferenceHost& operator=(const ReferenceHost&) = delete;

    PyrxInterfaceData* OnQueryInterface(uint32_t module, uint32_t subModule);
    int32_t OnCallFunc(PyrxInterfaceData* handle, uint32_t command, void* input,
                       uint32_t inputSize, void* output, uint32_t* outputSize);
    void OnReleaseInterface(PyrxInterfaceData* handle);
    bool IsFixedHandle(const PyrxInterfaceData* handle) const;
    uint32_t OnRateFile(KXRTERateFileParams* params);
    void WaitIfHeld(uint32_t command);
    int32_t Answer(const PyrxInterfaceData& handle, CallContext& call);
    int32_t AnswerResultStore(CallContext& call);
    int32_t AnswerProcess(CallContext& call);
    int32_t AnswerZpq(CallContext& call);
    int32_t AnswerTextBuffer(uint32_t command, PyrxTextBufferDescriptor& descriptor,
                             const std::wstring& text);
    bool FindProcess(uint32_t processId, uint32_t hostMask, ScriptedProcess& process) const;

    HMODULE m_module = nullptr;
    KestrumApi m_api;
    std::wstring m_lastError;

    mutable std::mutex m_mutex;
    std::set<PyrxInterfaceData*> m_liveHandles;
    uint32_t m_handlesGiven = 0;
    uint32_t m_handlesReleased = 0;
    std::vector<CallRecord> m_calls;
    std::map<uint32_t, uint32_t> m_commandCounts;
    std::atomic<bool> m_recording{true};
    std::map<uint32_t, CommandHandler> m_handlers;
    std::set<std::pair<uint32_t, uint32_t>> m_refusedInterfaces;
    uint32_t m_rating = kRatingUndetermined;
    std::map<std::wstring, uint32_t> m_pathRatings;    // keyed by upper-cased path
    uint32_t m_ratingCalls = 0;
    std::vector<RatingRecord> m_ratingRecords;

    ResultStore m_resultStore;
    std::atomic<bool> m_keepStoredResults{true};
    std::atomic<bool> m_benchmarkMode{false};
    PyrxInterfaceData* m_fixedHandles[2] = {};          // file services, policy component
    std::map<uint32_t, ScriptedProcess> m_processes;
    struct TooSmallScript {
        TooSmallMode mode = TooSmallMode::Never;
        uint32_t neededCapacity = 0;
    };
    std::map<uint32_t, TooSmallScript> m_tooSmall;
    std::atomic<uint64_t> m_maxSha1Size{kDefaultMaxSha1Size};
    std::map<uint32_t, ZpqGroupScript> m_policyGroups;
    std::map<uint64_t, uint32_t> m_zpqContexts;    // context -> policy group
    FileStateService m_fileState;

    std::condition_variable m_holdChanged;
    // Armed and no call held yet: read without the lock by the benchmark mode's calls.
    std::atomic<bool> m_holdPending{false};
    bool m_holdArmed = false;      // the next call of m_holdCommand is held
    bool m_holding = false;        // a call is held now
    bool m_holdReleased = false;
    uint32_t m_holdCommand = 0;
};

}  // namespace refhost

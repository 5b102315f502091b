/*
 * Loads the module's DLL and plays the host that the module calls back into. Load resolves the
 * exports into m_api, RegisterCallbacks gives the module static functions, and these forward to
 * the single Instance. There a call is checked against the live handles, recorded, held if a test
 * asked for that, and answered by a scripted handler or by Answer. m_mutex guards the scripts,
 * handles and records and is released before a command is answered. Benchmark mode goes round most
 * of this with two fixed handles, so settings must not change while it runs.
 */
#include "ReferenceHost.h"

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <cstring>

#include "ReferenceHostHandle.h"
#include "common/PyrxHostRecords.h"
#include "common/UniqueHandle.h"

namespace refhost {

namespace {


// The target's own type decides the cast, so a field declared with the wrong signature is not
// noticed here. On failure the target is null and `error` is replaced. Export names are plain
// ASCII, which is why widening them character by character works.
template <typename Fn>
bool Resolve(HMODULE module, const char* name, Fn& target, std::wstring& error) {
    target = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (target == nullptr) {
        error = L"export missing: ";
        for (const char* p = name; *p != '\0'; ++p) {
            error.push_back(static_cast<wchar_t>(*p));
        }
        return false;
    }
    return true;
}

// Whether the calling thread acts with a token of its own (impersonates).
bool ThreadImpersonates() {
    // TRUE has the access check made against the process instead of the impersonated user, who may
    // lack the right to open the token. Any failure to open it counts as not impersonating.
    HANDLE threadToken = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &threadToken)) {
        return false;
    }
    const UniqueHandle opened(threadToken);
    return true;
}

std::wstring TextAt(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

// The pointer must have `count` readable bytes behind it. The copy is needed because the records
// outlive the call whose buffers they describe.
std::vector<uint8_t> BytesAt(const uint8_t* bytes, size_t count) {
    return bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + count) : std::vector<uint8_t>();
}

// Makes the keys of m_pathRatings. Storing and looking up must both go through it, or a path in
// another case misses its rating.
std::wstring UpperCase(const std::wstring& text) {
    std::wstring upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](wchar_t c) { return std::towupper(c); });
    return upper;
}

}  // namespace

// The callbacks receive no pointer to a host object, so they need one instance that they can find
// by themselves.
ReferenceHost& ReferenceHost::Instance() {
    static ReferenceHost host;
    return host;
}

// The order matters: OnQueryInterface takes index 0 for the file services and 1 for the policy
// component. These two live until the destructor and are never in m_liveHandles.
ReferenceHost::ReferenceHost() {
    m_fixedHandles[0] = new PyrxInterfaceData{kPyrxFileServicesModule, kPyrxFileServicesSubModule};
    m_fixedHandles[1] = new PyrxInterfaceData{kPyrxPolicyModule, kPyrxPolicySubModule};
}

ReferenceHost::~ReferenceHost() {
    for (PyrxInterfaceData* handle : m_fixedHandles) {
        delete handle;
    }
}

std::wstring ReferenceHost::DefaultDllPath() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    const std::size_t separator = folder.find_last_of(L"\\/");
    // Keeps the separator: "C:\Tools\host.exe" gives "C:\Tools\kestrum.dll". Without one the bare
    // file name is left.
    folder = (separator == std::wstring::npos) ? std::wstring() : folder.substr(0, separator + 1);
    return folder + L"kestrum.dll";
}

// When a module is already loaded this succeeds without looking at `dllPath`. Call Unload first to
// load a different one.
bool ReferenceHost::Load(const std::wstring& dllPath) {
    if (m_module != nullptr) {
        return true;
    }
    const std::wstring path = dllPath.empty() ? DefaultDllPath() : dllPath;
    m_module = LoadLibraryW(path.c_str());
    if (m_module == nullptr) {
        m_lastError = L"LoadLibrary failed for " + path + L", error " +
                      std::to_wstring(GetLastError());
        return false;
    }
    // Resolve stands before `&& ok` so that it runs for each export even after one was missing.
    // The other way round, the first failure would skip the rest. m_lastError ends up naming the
    // last export that was missing.
    bool ok = true;
    ok = Resolve(m_module, "KXWL_Initialize", m_api.Initialize, m_lastError) && ok;
    ok = Resolve(m_module, "KXWL_DeInitialize", m_api.DeInitialize, m_lastError) && ok;
    ok = Resolve(m_module, "KXWL_DeleteInstance", m_api.DeleteInstance, m_lastError) && ok;
    ok = Resolve(m_module, "KXWL_RegisterCallbackFunction", m_api.RegisterCallbackFunction,
                 m_lastError) && ok;
    ok = Resolve(m_module, "KXWL_UnRegisterCallbackFunction", m_api.UnRegisterCallbackFunction,
                 m_lastError) && ok;
    ok = Resolve(m_module, "KXWL_SetFlagConfig", m_api.SetFlagConfig, m_lastError) && ok;
    ok = Resolve(m_module, "KXWL_GetFlagConfig", m_api.GetFlagConfig, m_lastError) && ok;
    ok = Resolve(m_module, "KXWL_ExecuteCommand", m_api.ExecuteCommand, m_lastError) && ok;
    ok = Resolve(m_module, "KXWL_GetBlobConfig", m_api.GetBlobConfig, m_lastError) && ok;
    ok = Resolve(m_module, "KXWL_SetBlobConfig", m_api.SetBlobConfig, m_lastError) && ok;
    ok = Resolve(m_module, "KXWL_DispatchEvent", m_api.DispatchEvent, m_lastError) && ok;
    ok = Resolve(m_module, "KXDSV_Init", m_api.DSVInit, m_lastError) && ok;
    ok = Resolve(m_module, "KXDSV_Deinit", m_api.DSVDeinit, m_lastError) && ok;
    ok = Resolve(m_module, "KXDSV_VerifyFile", m_api.DSVVerifyFile, m_lastError) && ok;
    ok = Resolve(m_module, "KXDSV_CheckGCLByFile", m_api.DSVCheckGCLByFile, m_lastError) && ok;
    ok = Resolve(m_module, "KXDSV_SetFileSizeLimitation", m_api.DSVSetFileSizeLimitation,
                 m_lastError) && ok;
    ok = Resolve(m_module, "KXDSV_GetFileSizeLimitation", m_api.DSVGetFileSizeLimitation,
                 m_lastError) && ok;
    ok = Resolve(m_module, "KXDSV_SetDSVDLLFolder", m_api.DSVSetDSVDLLFolder, m_lastError) && ok;
    ok = Resolve(m_module, "KXDSV_GetPatternVUId", m_api.DSVGetPatternVUId, m_lastError) && ok;
    ok = Resolve(m_module, "KXDSV_UpdatePattern", m_api.DSVUpdatePattern, m_lastError) && ok;
    // A table with gaps is not kept: either all the exports are there or the module is unloaded
    // again.
    if (!ok) {
        Unload();
    }
    return ok;
}

// Clearing the table matters because its pointers lead into the freed module. UnregisterCallbacks
// calls through that table, so it has to come before this.
void ReferenceHost::Unload() {
    if (m_module != nullptr) {
        FreeLibrary(m_module);
        m_module = nullptr;
    }
    m_api = KestrumApi();
}

// Needs a successful Load. The casts to void* hide the signatures from the compiler, so a change
// to one of these static functions must be matched against what the module calls.
void ReferenceHost::RegisterCallbacks(bool withRating) {
    m_api.RegisterCallbackFunction(4, reinterpret_cast<void*>(&ReferenceHost::QueryInterface));
    m_api.RegisterCallbackFunction(5, reinterpret_cast<void*>(&ReferenceHost::CallFunc));
    m_api.RegisterCallbackFunction(6, reinterpret_cast<void*>(&ReferenceHost::ReleaseInterface));
    if (withRating) {
        m_api.RegisterCallbackFunction(33, reinterpret_cast<void*>(&ReferenceHost::RateFile));
    }
}

void ReferenceHost::UnregisterCallbacks() {
    // Id 33 is included even if the rating callback was never registered.
    for (uint32_t id : {4u, 5u, 6u, 33u}) {
        m_api.UnRegisterCallbackFunction(id);
    }
}

uint32_t ReferenceHost::HandlesGiven() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handlesGiven;
}

uint32_t ReferenceHost::HandlesReleased() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handlesReleased;
}

uint32_t ReferenceHost::OpenHandles() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The fixed handles of benchmark mode are not counted.
    return static_cast<uint32_t>(m_liveHandles.size());
}

std::vector<CallRecord> ReferenceHost::Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

uint32_t ReferenceHost::RatingCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ratingCalls;
}

// Live handles are kept while their counters return to zero. A handle given before this call and
// released after it therefore shows as 0 given and 1 released; OpenHandles stays exact.
void ReferenceHost::ClearRecords() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
    m_commandCounts.clear();
    m_handlesGiven = 0;
    m_handlesReleased = 0;
    m_ratingCalls = 0;
    m_ratingRecords.clear();
    // This removes the file scripts too, not just the query counts, so files have to be scripted
    // again afterwards.
    m_fileState.Clear();
}

// One handler per command, whichever interface the call comes through; a new one replaces the old.
// A call already under way keeps the copy it took.
void ReferenceHost::SetCommandHandler(uint32_t command, CommandHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers[command] = std::move(handler);
}

void ReferenceHost::ClearCommandHandlers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers.clear();
}

// Affects later queries only. Handles already given for the pair go on working, and benchmark mode
// does not consult this set.
void ReferenceHost::RefuseInterface(uint32_t module, uint32_t subModule, bool refuse) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (refuse) {
        m_refusedInterfaces.insert({module, subModule});
    } else {
        m_refusedInterfaces.erase({module, subModule});
    }
}

void ReferenceHost::SetRating(uint32_t rating) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rating = rating;
}

// A rating for a path takes precedence over the general one.
void ReferenceHost::SetRating(const std::wstring& path, uint32_t rating) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pathRatings[UpperCase(path)] = rating;
}

std::vector<RatingRecord> ReferenceHost::RatingRequests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ratingRecords;
}

// Switch only while no calls are running, because benchmark queries read the scripts and ratings
// without a lock. Handles obtained before the switch still take the full path through OnCallFunc,
// and fixed ones remain valid after it.
void ReferenceHost::SetBenchmarkMode(bool on) {
    m_fileState.SetLockFree(on);
    m_benchmarkMode.store(on);
}

void ReferenceHost::KeepStoredResults(bool keep) { m_keepStoredResults.store(keep); }

// Arms a hold for one call. The usual order is this, then the call on another thread,
// WaitForHeldCall, and ReleaseHeldCall. m_holdPending repeats the armed state as an atomic, so
// that benchmark calls can test it without the mutex.
void ReferenceHost::HoldNextCall(uint32_t command) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdArmed = true;
    m_holding = false;
    m_holdReleased = false;
    m_holdCommand = command;
    m_holdPending = true;
}

bool ReferenceHost::WaitForHeldCall(DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before waiting, so a call that was already held is not missed. The
    // result is false if none arrived in time.
    return m_holdChanged.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [this] { return m_holding; });
}

// Also disarms a hold that no call has reached yet.
void ReferenceHost::ReleaseHeldCall() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdArmed = false;
    m_holdPending = false;
    m_holdReleased = true;
    m_holdChanged.notify_all();
}

// Returns the settings and records to their defaults but leaves the loaded module and the live
// handles alone, so interfaces the module still holds stay usable.
void ReferenceHost::Reset() {
    // Has to run before the lock below is taken: it locks the same mutex, which is not recursive,
    // and would deadlock inside.
    ReleaseHeldCall();
    m_resultStore.Reset();
    m_keepStoredResults.store(true);
    SetBenchmarkMode(false);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_processes.clear();
    m_tooSmall.clear();
    m_maxSha1Size = kDefaultMaxSha1Size;
    m_policyGroups.clear();
    m_zpqContexts.clear();
    m_handlers.clear();
    m_refusedInterfaces.clear();
    m_rating = kRatingUndetermined;
    m_pathRatings.clear();
    m_ratingRecords.clear();
    m_calls.clear();
    m_commandCounts.clear();
    m_handlesGiven = 0;
    m_handlesReleased = 0;
    m_ratingCalls = 0;
    m_recording = true;
    m_fileState.Clear();
    // Needed separately, since the service's Clear does not touch its recording flag.
    m_fileState.SetRecording(true);
}

PyrxInterfaceData* ReferenceHost::QueryInterface(uint32_t module, uint32_t subModule) {
    return Instance().OnQueryInterface(module, subModule);
}

int32_t ReferenceHost::CallFunc(PyrxInterfaceData* handle, uint32_t command, void* input,
                                uint32_t inputSize, void* output, uint32_t* outputSize) {
    return Instance().OnCallFunc(handle, command, input, inputSize, output, outputSize);
}

void ReferenceHost::ReleaseInterface(PyrxInterfaceData* handle) {
    Instance().OnReleaseInterface(handle);
}

uint32_t ReferenceHost::RateFile(KXRTERateFileParams* params) {
    return Instance().OnRateFile(params);
}

PyrxInterfaceData* ReferenceHost::OnQueryInterface(uint32_t module, uint32_t subModule) {
    const bool fileServices =
        module == kPyrxFileServicesModule && subModule == kPyrxFileServicesSubModule;
    const bool policy = module == kPyrxPolicyModule && subModule == kPyrxPolicySubModule;
    // Takes no lock and counts nothing, and every caller shares the same handle.
    if (m_benchmarkMode.load(std::memory_order_relaxed) && (fileServices || policy)) {
        return m_fixedHandles[fileServices ? 0 : 1];
    }
    const bool known = fileServices || policy;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The module sees null both for an unknown pair and for a refused one.
    if (!known || m_refusedInterfaces.count({module, subModule}) != 0) {
        return nullptr;
    }
    auto* handle = new PyrxInterfaceData{module, subModule};
    // Entered in the set before it is handed out, because OnCallFunc rejects a handle that is not
    // there.
    m_liveHandles.insert(handle);
    ++m_handlesGiven;
    return handle;
}

bool ReferenceHost::IsFixedHandle(const PyrxInterfaceData* handle) const {
    return handle == m_fixedHandles[0] || handle == m_fixedHandles[1];
}

void ReferenceHost::OnReleaseInterface(PyrxInterfaceData* handle) {
    // The module releases fixed handles like any others, but they are shared and must survive.
    if (IsFixedHandle(handle)) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Membership decides, not the pointer: a null, foreign or already released handle is not
    // found, so nothing is deleted twice.
    if (m_liveHandles.erase(handle) != 0) {
        ++m_handlesReleased;
        delete handle;
    }
}

void ReferenceHost::WaitIfHeld(uint32_t command) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Tested again under this lock, because the caller's own look came earlier and the hold may
    // have ended since. While one call is held, others with the same command pass.
    if (!m_holdArmed || m_holdCommand != command || m_holding) {
        return;
    }
    m_holding = true;
    m_holdPending = false;
    m_holdChanged.notify_all();
    // Waiting gives up the mutex, so other calls go on and ReleaseHeldCall can get in.
    m_holdChanged.wait(lock, [this] { return m_holdReleased; });
    m_holding = false;
}

int32_t ReferenceHost::OnCallFunc(PyrxInterfaceData* handle, uint32_t command, void* input,
                                  uint32_t inputSize, void* output, uint32_t* outputSize) {
    if (IsFixedHandle(handle)) {
        // Benchmark mode: nothing recorded or scripted; a hold armed before is honoured.
        if (m_holdPending.load(std::memory_order_relaxed)) {
            WaitIfHeld(command);
        }
        CallContext context{command, input, inputSize, output, outputSize};
        return Answer(*handle, context);
    }
    const bool recording = m_recording.load();
    // Asked whether recording or not: the host's file-state answers may depend on it.
    const bool impersonating = ThreadImpersonates();
    CallRecord record;
    if (recording) {
        // Taken before the answer, because a handler may write its answer into the input, as the
        // signer query does, and may overwrite the output size. The bytes are copied as they are;
        // pointers inside them are not followed.
        record.command = command;
        record.threadId = GetCurrentThreadId();
        record.impersonating = impersonating;
        record.outputPresent = output != nullptr;
        record.outputCapacity = outputSize != nullptr ? *outputSize : 0;
        if (input != nullptr && inputSize != 0) {
            const auto* bytes = static_cast<const uint8_t*>(input);
            record.input.assign(bytes, bytes + inputSize);
        }
    }

    CommandHandler handler;
    PyrxInterfaceData pair{};
    bool held = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted even with recording off, and also for a call whose handle turns out invalid.
        ++m_commandCounts[command];
        if (m_liveHandles.count(handle) == 0) {
            if (recording) {
                record.status = kPyrxHostInvalidHandle;
                m_calls.push_back(std::move(record));
            }
            return kPyrxHostInvalidHandle;
        }
        // Copied under the lock, since another thread may release and delete the handle once the
        // lock is dropped. The handler is copied for the same reason.
        pair = *handle;
        record.module = handle->module;
        record.subModule = handle->subModule;
        const auto found = m_handlers.find(command);
        if (found != m_handlers.end()) {
            handler = found->second;
        }
        held = m_holdArmed && m_holdCommand == command;
    }

    if (held) {
        WaitIfHeld(command);
    }

    CallContext context{command, input, inputSize, output, outputSize, impersonating};
    // Runs without the mutex, so a scripted handler can itself call the host's methods.
    const int32_t status = handler ? handler(context) : Answer(pair, context);
    if (recording) {
        record.status = status;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Added after the answer, so the list follows the order in which calls finish. A held call
        // comes after those that overtook it.
        m_calls.push_back(std::move(record));
    }
    return status;
}

uint32_t ReferenceHost::CommandCount(uint32_t command) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_commandCounts.find(command);
    return found != m_commandCounts.end() ? found->second : 0;
}

// Stops the call records and slot counts only. Commands, handles and ratings are still counted.
void ReferenceHost::SetRecording(bool on) {
    m_recording = on;
    m_fileState.SetRecording(on);
}

uint32_t ReferenceHost::OnRateFile(KXRTERateFileParams* params) {
    if (m_benchmarkMode.load(std::memory_order_relaxed)) {
        // Nothing recorded, no token asked for; the ratings do not change meanwhile.
        if (m_pathRatings.empty() || params == nullptr || params->imagePath == nullptr) {
            return m_rating;
        }
        const auto own = m_pathRatings.find(UpperCase(params->imagePath));
        return own != m_pathRatings.end() ? own->second : m_rating;
    }
    RatingRecord record;
    record.threadId = GetCurrentThreadId();
    record.impersonating = ThreadImpersonates();
    if (params != nullptr) {
        // The raw bytes keep the caller's pointers, which may be stale later, so the texts and
        // digests behind them are copied separately. A null pointer leaves its field empty.
        const auto* bytes = reinterpret_cast<const uint8_t*>(params);
        record.request.assign(bytes, bytes + sizeof(KXRTERateFileParams));
        record.imagePath = TextAt(params->imagePath);
        record.md5 = BytesAt(params->md5, 16);
        record.sha1 = BytesAt(params->sha1, 20);
        record.callerName = TextAt(params->callerName);
        record.callerVersion = TextAt(params->callerVersion);
        record.callerPatternVersion = TextAt(params->callerPatternVersion);
        record.callerExtraInfo = TextAt(params->callerExtraInfo);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_ratingCalls;
        // A null request or image path is looked up as an empty path and normally gets the general
        // rating.
        const auto own = m_pathRatings.find(UpperCase(record.imagePath));
        record.rating = own != m_pathRatings.end() ? own->second : m_rating;
        m_ratingRecords.push_back(record);
    }
    // Called after the lock is dropped, because it takes the same mutex. The rating was chosen
    // before, so a SetRating made during the hold does not change this answer.
    WaitIfHeld(kRateFileCall);
    return record.rating;
}

}  // namespace refhost

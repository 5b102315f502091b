// The reference host's own answers to the host commands: its result store, process
// information, SHA-1 size limit and ZPQ policy groups.
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "ReferenceHost.h"

#include "FileDigest.h"

#include "common/FileStatRecords.h"
#include "ReferenceHostHandle.h"
#include "common/UniqueHandle.h"

namespace refhost {

namespace {

// The comparison takes both module and sub-module, so a handle that shares only one of the two
// numbers is refused by Answer.
bool IsFileServices(const PyrxInterfaceData& pair) {
    return pair.module == kPyrxFileServicesModule && pair.subModule == kPyrxFileServicesSubModule;
}

bool IsPolicyComponent(const PyrxInterfaceData& pair) {
    return pair.module == kPyrxPolicyModule && pair.subModule == kPyrxPolicySubModule;
}

// Gives a typed view of the caller's own input bytes, or null when they are absent or shorter than
// the record; longer input is accepted. Nothing is copied, so a write through the pointer reaches
// the caller, which is how Get results and new ZPQ contexts travel back.
template <typename Record>
Record* InputAs(CallContext& call) {
    return call.input != nullptr && call.inputSize >= sizeof(Record)
               ? static_cast<Record*>(call.input)
               : nullptr;
}

// Reads the capacity through outputSize but leaves it unchanged. A null outputSize counts as no
// output at all, because the room could not be checked.
template <typename Record>
Record* OutputAs(CallContext& call) {
    return call.output != nullptr && call.outputSize != nullptr &&
                   *call.outputSize >= sizeof(Record)
               ? static_cast<Record*>(call.output)
               : nullptr;
}

}  // namespace

int32_t ReferenceHost::Answer(const PyrxInterfaceData& pair, CallContext& call) {
    switch (call.command) {
    case kPyrxSetWlResult:
    case kPyrxGetWlResult:
    case kPyrxClearWlResult:
    case kPyrxClearAllWlResult:
        return IsFileServices(pair) ? AnswerResultStore(call) : kPyrxHostNotSupported;
    case CMD_SI_QUERY_PROCINFO:
    case kPyrxQueryProcName:
        return IsFileServices(pair) ? AnswerProcess(call) : kPyrxHostNotSupported;
    case kPyrxQueryMaxSha1Size: {
        if (!IsFileServices(pair)) {
            return kPyrxHostNotSupported;
        }
        auto* size = OutputAs<uint64_t>(call);
        if (size == nullptr) {
            return kPyrxHostInvalidParameter;
        }
        *size = m_maxSha1Size.load();
        return kPyrxHostSuccess;
    }
    case kPyrxZpqInitContext:
    case kPyrxZpqQueryPolicy:
        return IsPolicyComponent(pair) ? AnswerZpq(call) : kPyrxHostNotSupported;
    case fsc::kQueryFileStat: {
        if (!IsFileServices(pair)) {
            return kPyrxHostNotSupported;
        }
        return m_fileState.QueryFileStat(call.input, call.inputSize, call.output,
                                         call.outputSize, m_maxSha1Size.load(),
                                         call.impersonating);
    }
    case fsc::kQuerySignInfo:
        return IsFileServices(pair) ? m_fileState.QuerySignInfo(call.input, call.inputSize)
                                    : kPyrxHostNotSupported;
    default:
        return kPyrxHostNotSupported;
    }
}

int32_t ReferenceHost::AnswerResultStore(CallContext& call) {
    if (call.command == kPyrxClearAllWlResult) {
        auto* params = InputAs<PyrxWlResultParamsAll>(call);
        if (params == nullptr || params->entries == nullptr ||
            params->count > kMaxWhiteListResultEntries) {
            return kPyrxHostInvalidParameter;
        }
        m_resultStore.ClearAll(params->entries, params->count);
        return kPyrxHostSuccess;
    }
    auto* params = InputAs<PyrxWlResultParams>(call);
    if (params == nullptr || params->filePath == nullptr || params->entries == nullptr ||
        params->count > kMaxWhiteListResultEntries) {
        return kPyrxHostInvalidParameter;
    }
    const std::wstring_view path(params->filePath);
    switch (call.command) {
    case kPyrxSetWlResult:
        if (m_keepStoredResults.load(std::memory_order_relaxed)) {
            m_resultStore.Set(path, params->entries, params->count);
        }
        return kPyrxHostSuccess;
    case kPyrxGetWlResult:
        // The request names the wanted module bits; the answers overwrite the array.
        m_resultStore.Get(path, params->entries, params->count);
        return kPyrxHostSuccess;
    default:  // clear the named module results of one file
        m_resultStore.Clear(path, params->entries, params->count);
        return kPyrxHostSuccess;
    }
}

// Looks for a scripted process first and copies it whole, whatever hostMask says. Only for a real
// process does the mask matter, and then only for the digests. The lock ends before the system
// calls, so slow file reading does not block other host calls.
bool ReferenceHost::FindProcess(uint32_t processId, uint32_t hostMask,
                                ScriptedProcess& process) const {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto scripted = m_processes.find(processId);
        if (scripted != m_processes.end()) {
            process = scripted->second;
            return true;
        }
    }
    // The limited right is enough for the image name and is granted for more processes than full
    // query access, such as elevated ones.
    const UniqueHandle handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!handle) {
        return false;
    }
    // 32768 characters hold the longest extended Windows path with its terminator. length goes in
    // as the capacity and comes back as the character count without the terminator, which is why
    // assign takes it as it is.
    std::vector<wchar_t> path(32768);
    DWORD length = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(handle.Get(), 0, path.data(), &length)) {
        return false;
    }
    process = ScriptedProcess();
    process.imagePath.assign(path.data(), length);
    const size_t separator = process.imagePath.find_last_of(L"\\/");
    process.name = separator == std::wstring::npos ? process.imagePath
                                                   : process.imagePath.substr(separator + 1);
    // A failure here or in the attribute query below is not an error: the value stays 0 from the
    // fresh ScriptedProcess and the process is still reported as found.
    DWORD session = 0;
    if (ProcessIdToSessionId(processId, &session)) {
        process.secondValue = session;
    }
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (GetFileAttributesExW(process.imagePath.c_str(), GetFileExInfoStandard, &attributes)) {
        // The two 32-bit halves are joined after widening; a high part of 1 and a low part of 5
        // give 4294967301.
        process.imageFileSize =
            (static_cast<uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    }
    // Digests are made only on request, because each one means reading the image file.
    if ((hostMask & kProcInfoSha1) != 0) {
        DigestFile(process.imagePath, CALG_SHA1, process.sha1, sizeof(process.sha1));
    }
    if ((hostMask & kProcInfoMd5) != 0) {
        DigestFile(process.imagePath, CALG_MD5, process.md5, sizeof(process.md5));
    }
    return true;
}

// Writes `text` into the caller's buffer when it fits with its terminator; otherwise writes
// the needed capacity into the descriptor and answers kPyrxHostBufferTooSmall.
int32_t ReferenceHost::AnswerTextBuffer(uint32_t command, PyrxTextBufferDescriptor& descriptor,
                                        const std::wstring& text) {
    // Capacities count characters including the terminator, so "a.exe" needs 6.
    uint32_t needed = static_cast<uint32_t>(text.size() + 1);
    bool refuse = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto script = m_tooSmall.find(command);
        if (script != m_tooSmall.end() && script->second.mode != TooSmallMode::Never) {
            refuse = true;
            // A script can raise the reported size but not lower it: for a text needing 6, a
            // scripted 100 reports 100 and a scripted 3 still reports 6.
            needed = std::max(needed, script->second.neededCapacity);
            // Disarmed under the same lock that found it, so of several threads calling at once
            // just one uses up the script, and the module's retry gets a normal answer.
            if (script->second.mode == TooSmallMode::Once) {
                script->second.mode = TooSmallMode::Never;
            }
        }
    }
    if (refuse || descriptor.buffer == nullptr || descriptor.capacity < text.size() + 1) {
        // The capacity field is overwritten only on refusal; after success it keeps the caller's
        // value.
        descriptor.capacity = needed;
        return kPyrxHostBufferTooSmall;
    }
    std::memcpy(descriptor.buffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return kPyrxHostSuccess;
}

// Serves two commands with different records: full process information, and the bare name. An
// unknown process answers kPyrxHostNotFound before anything is written to the output.
int32_t ReferenceHost::AnswerProcess(CallContext& call) {
    if (call.command == CMD_SI_QUERY_PROCINFO) {
        auto* input = InputAs<ProcInfoHostInput>(call);
        auto* descriptor = OutputAs<ProcInfoHostDescriptor>(call);
        if (input == nullptr || descriptor == nullptr || descriptor->block == nullptr) {
            return kPyrxHostInvalidParameter;
        }
        ScriptedProcess process;
        if (!FindProcess(input->processId, input->hostMask, process)) {
            return kPyrxHostNotFound;
        }
        // The path goes first because it is the one part that can still fail. When its buffer is
        // too small, the block has not been touched and the caller can repeat the call with a
        // larger buffer.
        if ((input->hostMask & kProcInfoImagePath) != 0) {
            const int32_t status =
                AnswerTextBuffer(call.command, descriptor->path, process.imagePath);
            if (status != kPyrxHostSuccess) {
                return status;
            }
        }
        ProcInfoHostBlock& block = *descriptor->block;
        block.processId = input->processId;
        block.secondProcessValue = process.secondValue;
        // The file size belongs to the image path bit. Fields whose bit is not set keep what the
        // caller had in them.
        if ((input->hostMask & kProcInfoImagePath) != 0) {
            block.imageFileSize = process.imageFileSize;
        }
        if ((input->hostMask & kProcInfoSha1) != 0) {
            std::memcpy(block.sha1, process.sha1, sizeof(block.sha1));
        }
        if ((input->hostMask & kProcInfoMd5) != 0) {
            std::memcpy(block.md5, process.md5, sizeof(block.md5));
        }
        return kPyrxHostSuccess;
    }
    auto* processId = InputAs<uint32_t>(call);
    auto* descriptor = OutputAs<ProcNameHostDescriptor>(call);
    if (processId == nullptr || descriptor == nullptr) {
        return kPyrxHostInvalidParameter;
    }
    ScriptedProcess process;
    // A mask of 0 keeps FindProcess from computing digests that a name query would throw away.
    if (!FindProcess(*processId, 0, process)) {
        return kPyrxHostNotFound;
    }
    return AnswerTextBuffer(call.command, *descriptor, process.name);
}

// The lock covers the whole call, so numbering a context and entering it in the map are one step,
// and scripts cannot change halfway through.
int32_t ReferenceHost::AnswerZpq(CallContext& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (call.command == kPyrxZpqInitContext) {
        auto* params = InputAs<ZPQContextInitParams>(call);
        if (params == nullptr) {
            return kPyrxHostInvalidParameter;
        }
        const auto script = m_policyGroups.find(params->policyGroupId);
        // Only a negative status refuses; zero, a positive status or a group without a script
        // opens a context.
        if (script != m_policyGroups.end() && script->second.contextStatus < 0) {
            return script->second.contextStatus;
        }
        // The number comes from the map's size: the first context ends in 1, the second in 2. It
        // stays unique only while contexts are not removed one by one.
        const uint64_t context = 0x5A50000000000000ull + m_zpqContexts.size() + 1;
        m_zpqContexts[context] = params->policyGroupId;
        params->context = context;
        return kPyrxHostSuccess;
    }
    auto* params = InputAs<ZPQPolicyQueryParams>(call);
    auto* result = OutputAs<ZPQPolicyQueryResult>(call);
    if (params == nullptr || result == nullptr) {
        return kPyrxHostInvalidParameter;
    }
    const auto context = m_zpqContexts.find(params->context);
    if (context == m_zpqContexts.end()) {
        return kPyrxHostInvalidContext;
    }
    // The group is looked up at query time, so a script set after the context was opened still
    // applies. Without a script the defaults answer: success, empty texts and zero values.
    ZpqGroupScript answer;
    const auto script = m_policyGroups.find(context->second);
    if (script != m_policyGroups.end()) {
        answer = script->second;
    }
    if (answer.queryStatus < 0) {
        return answer.queryStatus;
    }
    // Capacities are in characters, not bytes. Longer text is cut, so 70 characters put into a
    // field of 64 keep the first 64.
    auto put = [](wchar_t* target, size_t capacity, const std::wstring& text) {
        const size_t length = std::min(text.size(), capacity);  // may fill the field whole
        std::memcpy(target, text.data(), length * sizeof(wchar_t));
    };
    put(result->resultSection, 64, answer.resultSection);
    put(result->policyText, 40, answer.policyText);
    put(result->afiText, 64, answer.afiText);
    result->AFIInfo = answer.AFIInfo;
    result->policyValue = answer.policyValue;
    return kPyrxHostSuccess;
}

std::vector<WhiteListResultEntry> ReferenceHost::StoredResults(const std::wstring& path) const {
    return m_resultStore.Stored(path);
}

void ReferenceHost::StoreResults(const std::wstring& path,
                                 const std::vector<WhiteListResultEntry>& entries) {
    m_resultStore.Store(path, entries);
}

size_t ReferenceHost::StoredFiles() const { return m_resultStore.Files(); }

void ReferenceHost::SetProcess(uint32_t processId, const ScriptedProcess& process) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_processes[processId] = process;
}

// Replaces an earlier script for the command, so setting Once again arms it again.
void ReferenceHost::SetTooSmall(uint32_t command, TooSmallMode mode, uint32_t neededCapacity) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tooSmall[command] = TooSmallScript{mode, neededCapacity};
}

void ReferenceHost::SetMaxSha1Size(uint64_t size) { m_maxSha1Size.store(size); }

void ReferenceHost::SetPolicyGroup(uint32_t groupId, const ZpqGroupScript& script) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_policyGroups[groupId] = script;
}

// Counts successful openings only, since a refused one adds nothing to the map.
uint32_t ReferenceHost::ZpqContextsOpened() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<uint32_t>(m_zpqContexts.size());
}

}  // namespace refhost

// The host commands: the per-file result store, process information, the SHA-1 size limit,
// signer information and the AFI policy answer of ZPQ. Each operation holds its interface
// handle only for its own duration.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "common/Log.h"
#include "common/PYRXEngineHelper.h"

namespace {

// Passed by address beside a null output buffer. Each call copies it into a local first, because
// the host call takes a pointer to a size that it can write.
constexpr uint32_t kNoOutput = 0;
// The most characters a process query grows its text buffer to: the longest path Windows
// knows. A host that asks for more answers as if the larger buffer could not be allocated.
constexpr uint32_t kMaxHostTextChars = 32768;

// Opens a fresh handle for each operation. The result can be empty, so callers test it before use,
// and its deleter gives the handle back when the operation returns.
PyrxInterfacePtr QueryFileServices() {
    return PYRXEngineHelper::PYRXQueryInterface(kPyrxFileServicesModule,
                                                kPyrxFileServicesSubModule);
}

// Copies at most `limit` characters of a text the host wrote into a buffer of `capacity`
// characters, and terminates it.
void CopyHostText(wchar_t* target, size_t limit, const wchar_t* source, size_t capacity) {
    // The scan stops at `capacity`, so a text that the host left unterminated is not read past its
    // buffer. `target` needs room for `limit` + 1 characters: with limit 259 and a text of 280,
    // 259 characters are copied and the terminator goes to index 259.
    const size_t length = std::min(wcsnlen(source, capacity), limit);
    std::memcpy(target, source, length * sizeof(wchar_t));
    target[length] = L'\0';
}

// One call of a command whose output describes a text buffer of the host's filling. When the
// host answers that the buffer is too small, the call is made once more with a zeroed buffer
// of the capacity the host asked for (and room for a terminator), up to kMaxHostTextChars; a
// larger need sets `allocationFailed` and makes no second call. On return `text` and
// `capacity` name the buffer that the last call used.
int32_t CallWithTextBuffer(PyrxInterfaceData* handle, uint32_t command, void* input,
                           uint32_t inputSize, void* output, uint32_t outputSize,
                           PyrxTextBufferDescriptor& descriptor,
                           std::unique_ptr<wchar_t[]>& grown, const wchar_t*& text,
                           uint32_t& capacity, bool& allocationFailed) {
    allocationFailed = false;
    // Noted before the call, since the host writes its needed size into descriptor.capacity. The
    // caller bounds its reading by the size the buffer really has, not by a number the host left
    // behind.
    text = descriptor.buffer;
    capacity = descriptor.capacity;
    uint32_t size = outputSize;
    int32_t status =
        PYRXEngineHelper::PYRXCallFunc(handle, command, input, inputSize, output, &size);
    // Success and every other failure go back unchanged; only this status leads to a second call.
    if (status != kPyrxHostBufferTooSmall) {
        return status;
    }
    // `descriptor` must be part of `output`, as the host writes the needed capacity there and the
    // second call finds the larger buffer through it.
    const uint32_t needed = descriptor.capacity;
    if (needed > kMaxHostTextChars) {
        allocationFailed = true;
        return status;
    }
    // The extra element is zeroed and not announced to the host: a need of 300 allocates 301
    // characters and offers 300. The caller's `grown` owns the buffer, so `text` stays valid after
    // this function returns.
    grown.reset(new (std::nothrow) wchar_t[static_cast<size_t>(needed) + 1]());
    if (!grown) {
        allocationFailed = true;
        return status;
    }
    descriptor.buffer = grown.get();
    descriptor.capacity = needed;
    text = grown.get();
    capacity = needed;
    // The first call may have changed the size, so it is set again. There is no third attempt: if
    // the host still finds the buffer too small, that negative status reaches the caller as a
    // failure.
    size = outputSize;
    return PYRXEngineHelper::PYRXCallFunc(handle, command, input, inputSize, output, &size);
}

// Keeps "no such process" apart from other failures, so that callers can tell a process that is
// gone from a query that went wrong.
WLStatus MapProcessQueryFailure(int32_t status) {
    return status == kPyrxHostNotFound ? wlstatus::kNotFound : wlstatus::kGeneralFailure;
}

// A result-store command on its own interface handle, logged under the operation's name.
WLStatus CallResultStore(uint32_t command, void* params, uint32_t paramsSize,
                         const wchar_t* successMessage, const wchar_t* functionName) {
    PyrxInterfacePtr handle = QueryFileServices();
    if (!handle) {
        KX_LOG_AS(functionName, 20, L"PYRXQueryInterface() failed.");
        return wlstatus::kGeneralFailure;
    }
    uint32_t outputSize = kNoOutput;
    // No output buffer is passed: whatever the host answers comes back through `params`, which is
    // how the read command returns its entry count. Only negative statuses are failures; a
    // positive one counts as success.
    const int32_t status = PYRXEngineHelper::PYRXCallFunc(handle.get(), command, params,
                                                          paramsSize, nullptr, &outputSize);
    if (status < 0) {
        KX_LOG_AS(functionName, 40, L"fail, asRet: %x", static_cast<uint32_t>(status));
        return wlstatus::kGeneralFailure;
    }
    KX_LOG_AS(functionName, 40, L"%s", successMessage);
    return wlstatus::kSuccess;
}

// Storing or clearing one file's results: the arguments checked, then the command.
WLStatus CallResultStoreForFile(uint32_t command, const wchar_t* pwszFilePath,
                                uint64_t entryCount, WhiteListResultEntry* pEntries,
                                const wchar_t* successMessage, const wchar_t* functionName) {
    // Only the pointers are checked. An entry count of 0 is passed on to the host.
    if (pwszFilePath == nullptr || pEntries == nullptr) {
        KX_LOG_AS(functionName, 20, L"wrong parameters, pwszFilePath(%p), pEntries(%p)",
                  pwszFilePath, pEntries);
        return wlstatus::kInvalidParameter;
    }
    // The record lives on this stack frame and borrows the caller's path and entries for the
    // duration of the call.
    PyrxWlResultParams params{pwszFilePath, entryCount, pEntries};
    return CallResultStore(command, &params, sizeof(params), successMessage, functionName);
}

}  // namespace

WLStatus PYRXEngineHelper::SetFscWlResult(const wchar_t* pwszFilePath, uint64_t entryCount,
                                          WhiteListResultEntry* pEntries) {
    return CallResultStoreForFile(kPyrxSetWlResult, pwszFilePath, entryCount, pEntries,
                                  L"Set WhiteList result into PQMV successfully",
                                  L"PYRXEngineHelper::SetFscWlResult");
}

WLStatus PYRXEngineHelper::GetFscWlResult(const wchar_t* pwszFilePath, uint64_t* pEntryCount,
                                          WhiteListResultEntry* pEntries) {
    if (pwszFilePath == nullptr || pEntryCount == nullptr || pEntries == nullptr) {
        KX_LOG(20, L"wrong parameters, pwszFilePath(%p), pEntryCount(%p), pEntries(%p)",
               pwszFilePath, pEntryCount, pEntries);
        return wlstatus::kInvalidParameter;
    }
    // Kept apart because the host overwrites params.count with the number of entries it wrote.
    // With 8 supplied and 12 reported, the caller gets 8; on failure the caller's count stays as
    // it was.
    const uint64_t supplied = *pEntryCount;
    PyrxWlResultParams params{pwszFilePath, supplied, pEntries};
    const WLStatus status = CallResultStore(kPyrxGetWlResult, &params, sizeof(params),
                                            L"Get WhiteList result from PQMV successfully",
                                            L"PYRXEngineHelper::GetFscWlResult");
    if (WLSucceeded(status)) {
        // The array holds `supplied` entries: a larger count would send readers past it.
        *pEntryCount = std::min(params.count, supplied);
    }
    return status;
}

WLStatus PYRXEngineHelper::ClearFscWlResult(const wchar_t* pwszFilePath, uint64_t entryCount,
                                            WhiteListResultEntry* pEntries) {
    return CallResultStoreForFile(kPyrxClearWlResult, pwszFilePath, entryCount, pEntries,
                                  L"Clear WhiteList result in PQMV successfully",
                                  L"PYRXEngineHelper::ClearFscWlResult");
}

WLStatus PYRXEngineHelper::ClearAllFscWlResult(uint64_t entryCount,
                                               WhiteListResultEntry* pEntries) {
    // This command has no file path, so it uses its own smaller record and does not go through
    // CallResultStoreForFile.
    if (pEntries == nullptr) {
        KX_LOG(20, L"wrong parameters, pEntries(%p)", pEntries);
        return wlstatus::kInvalidParameter;
    }
    PyrxWlResultParamsAll params{entryCount, pEntries};
    return CallResultStore(kPyrxClearAllWlResult, &params, sizeof(params),
                           L"Clear all WhiteList result in PQMV successfully",
                           L"PYRXEngineHelper::ClearAllFscWlResult");
}

WLStatus PYRXEngineHelper::_QueryProcInfo(PyrxInterfaceData* handle, const ProcInfoQuery* query,
                                          ProcInfo* info, uint32_t* imagePathChars) {
    // Bit 31 is kProcInfoName, which is not sent with this command; names come from
    // _QueryProcName. A mask of 0x80000003 becomes 3, the image path and SHA-1.
    uint32_t hostMask = static_cast<uint32_t>(query->mask) & ~0x80000000u;
    KX_LOG(40, L"pid=[%u] mask=[%u]", static_cast<uint32_t>(query->processId), hostMask);
    // Done after the log line, which therefore shows the mask without this bit: with flag 1, a
    // mask of 7 is logged as 7 and sent as 0x1007.
    if (query->flag == 1) {
        hostMask += kProcInfoFlagExtra;
    }
    ProcInfoHostInput input{static_cast<uint32_t>(query->processId), hostMask};
    ProcInfoHostBlock block{};
    wchar_t path[kProcInfoPathChars] = {};
    // The path buffer description is embedded in the output record, while the process block is
    // only pointed to. Both locals must outlive the host calls below.
    ProcInfoHostDescriptor descriptor{{path, kProcInfoPathChars, 0}, &block};

    std::unique_ptr<wchar_t[]> grown;
    const wchar_t* text = nullptr;
    uint32_t capacity = 0;
    bool allocationFailed = false;
    const int32_t status = CallWithTextBuffer(
        handle, CMD_SI_QUERY_PROCINFO, &input, sizeof(input), &descriptor, sizeof(descriptor),
        descriptor.path, grown, text, capacity, allocationFailed);

    // Set before the status is looked at, so that a failed query still names the process asked
    // for. On success the host's own value replaces it.
    info->processId = query->processId;
    if (allocationFailed) {
        return wlstatus::kGeneralFailure;
    }
    if (status < 0) {
        KX_LOG(20, L"CMD_SI_QUERY_PROCINFO failed, err=%u", static_cast<uint32_t>(status));
        return MapProcessQueryFailure(status);
    }
    info->processId = block.processId;
    info->secondProcessValue = block.secondProcessValue;
    // Only the parts asked for are written. The other fields keep what the caller put there, which
    // is why the caller zeroes the record first.
    if ((hostMask & kProcInfoImagePath) != 0) {
        // A longer path is cut to fit the record: of 300 characters 259 are kept, while
        // `imagePathChars` reports 300, so a caller that passes it can notice the cut.
        CopyHostText(info->imagePath, kProcInfoPathChars - 1, text, capacity);
        info->imageFileSize = block.imageFileSize;
        if (imagePathChars != nullptr) {
            *imagePathChars = static_cast<uint32_t>(wcsnlen(text, capacity));
        }
    }
    if ((hostMask & kProcInfoSha1) != 0) {
        std::memcpy(info->sha1, block.sha1, sizeof(info->sha1));
    }
    if ((hostMask & kProcInfoMd5) != 0) {
        std::memcpy(info->md5, block.md5, sizeof(info->md5));
    }
    return wlstatus::kSuccess;
}

WLStatus PYRXEngineHelper::_QueryProcName(PyrxInterfaceData* handle, uint64_t processId,
                                          ProcInfo* info) {
    // Unlike _QueryProcInfo, which leaves a missing handle to PYRXCallFunc, this returns before
    // anything is prepared.
    if (handle == nullptr) {
        return wlstatus::kGeneralFailure;
    }
    uint32_t input = static_cast<uint32_t>(processId);
    wchar_t name[kProcInfoNameChars] = {};
    ProcNameHostDescriptor descriptor{name, kProcInfoNameChars, 0};

    std::unique_ptr<wchar_t[]> grown;
    const wchar_t* text = nullptr;
    uint32_t capacity = 0;
    bool allocationFailed = false;
    // Here the whole output is the text descriptor, so the same object is passed both as the
    // output and as the descriptor to grow.
    const int32_t status =
        CallWithTextBuffer(handle, kPyrxQueryProcName, &input, sizeof(input), &descriptor,
                           sizeof(descriptor), descriptor, grown, text, capacity,
                           allocationFailed);
    if (allocationFailed) {
        return wlstatus::kGeneralFailure;
    }
    if (status < 0) {
        return MapProcessQueryFailure(status);
    }
    // The host's answer holds only a name, so the id comes from the caller. `info` is untouched on
    // every failure path.
    info->processId = processId;
    CopyHostText(info->processName, kProcInfoNameChars - 1, text, capacity);
    return wlstatus::kSuccess;
}

WLStatus PYRXEngineHelper::QueryMaxSHA1Size(uint64_t* pMaxSize) {
    PyrxInterfacePtr handle = QueryFileServices();
    if (!handle) {
        KX_LOG(20, L"PYRXQueryInterface() failed.");
        return wlstatus::kGeneralFailure;
    }
    // The host writes into a local, so `*pMaxSize` changes only when the call succeeds.
    uint64_t maxSize = 0;
    uint32_t outputSize = sizeof(maxSize);
    const int32_t status = PYRXCallFunc(handle.get(), kPyrxQueryMaxSha1Size, nullptr, 0,
                                        &maxSize, &outputSize);
    if (status < 0) {
        KX_LOG(20, L"PYRXCalLFunc() failed.");
        return wlstatus::kGeneralFailure;
    }
    *pMaxSize = maxSize;
    return wlstatus::kSuccess;
}

WLStatus PYRXEngineHelper::QuerySignInfoByPath(SignInfoQueryRequest* request,
                                               uint32_t* pHostStatus) {
    PyrxInterfacePtr handle = QueryFileServices();
    if (!handle) {
        return wlstatus::kGeneralFailure;
    }
    uint32_t outputSize = kNoOutput;
    // The request type is only declared here, so its size comes from the shared constant instead
    // of sizeof. The raw status is handed out before it is judged, which lets the caller tell the
    // causes of a failure apart; without a handle it is not written.
    const int32_t status = PYRXCallFunc(handle.get(), kPyrxQuerySignInfo, request,
                                        kSignInfoQueryRequestSize, nullptr, &outputSize);
    *pHostStatus = static_cast<uint32_t>(status);
    if (status < 0) {
        KX_LOG(40, L"fail, pyrxReturnStatus: %x", static_cast<uint32_t>(status));
        return wlstatus::kGeneralFailure;
    }
    return wlstatus::kSuccess;
}

WLStatus PYRXEngineHelper::QueryZPQPolicyForAFI(const AFIPolicyQuery* query,
                                                AFIPolicyAnswer* answer) {
    // Two calls share this handle: the first opens a context for the policy group, the second asks
    // about the file within that context.
    PyrxInterfacePtr handle = PYRXQueryInterface(kPyrxPolicyModule, kPyrxPolicySubModule);
    if (!handle) {
        KX_LOG(40, L"Query interface fail");
        return wlstatus::kGeneralFailure;
    }
    ZPQContextInitParams context{};
    context.policyGroupId = query->policyGroupId;
    // Output and size are both null because the host writes the new context into the input record,
    // from where it goes into the query below.
    int32_t status = PYRXCallFunc(handle.get(), kPyrxZpqInitContext, &context, sizeof(context),
                                  nullptr, nullptr);
    if (status < 0) {
        KX_LOG(40, L"Init ZPQ context fail, asRet(%d), GroupId(%u)", status,
               query->policyGroupId);
        return wlstatus::kZpqContextFailed;
    }

    ZPQPolicyQueryParams params{};
    params.context = context.context;
    params.one8 = 1;
    params.imagePath = query->imagePath;
    // The hash is optional; without one the field stays zero from the initialisation above.
    if (query->sha1 != nullptr) {
        std::memcpy(params.sha1, query->sha1, sizeof(params.sha1));
    }
    params.one80 = 1;
    params.one176 = 1;
    ZPQPolicyQueryResult result{};
    uint32_t resultSize = sizeof(result);
    status = PYRXCallFunc(handle.get(), kPyrxZpqQueryPolicy, &params, sizeof(params), &result,
                          &resultSize);
    // A failed policy query is reported as success with `inAFI` 0, unlike a failed context, which
    // returns an error. Callers can recognise this case by 0xFFFFFFFF in both value fields.
    if (status < 0) {
        KX_LOG(40, L"Query ZPQ policy fail, asRet(%d)", status);
        KX_LOG(40, L"Treat it as query AFI success but not in AFI");
        answer->inAFI = 0;
        answer->AFIInfo = 0xFFFFFFFF;
        answer->policyValue = 0xFFFFFFFF;
        static constexpr wchar_t kUnsuccessful[] = L"ZPQ returns UNSUCCESSFUL";
        // The size includes the terminator: 25 characters go into the 64 of `afiText`.
        std::memcpy(answer->afiText, kUnsuccessful, sizeof(kUnsuccessful));
        return wlstatus::kSuccess;
    }
    // The last element of each array is overwritten so that the %s in the log line below stops
    // inside the record.
    result.resultSection[63] = L'\0';
    result.policyText[39] = L'\0';
    KX_LOG(40, L"ZPQ result section = %s, policy = %s", result.resultSection, result.policyText);
    answer->AFIInfo = result.AFIInfo;
    answer->policyValue = result.policyValue;
    // Only the value 1 means membership. A value of 2 gives `inAFI` 0 but is still passed on in
    // `AFIInfo`.
    answer->inAFI = result.AFIInfo == 1 ? 1 : 0;
    CopyHostText(answer->afiText, 63, result.afiText, 64);
    KX_LOG(40, L"AFIInfo = %u", answer->AFIInfo);
    return wlstatus::kSuccess;
}

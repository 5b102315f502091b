// The file-check and signer-name commands: 0x2100001 and 0x2100002 (legacy result), 0x2100004
// and 0x2100005 (extended result), 0x2100003 and 0x2100207 (signer name).
#include <cstring>
#include <cwchar>
#include <optional>

#include "common/BoundedWideString.h"
#include "common/CommonUtility.h"
#include "common/Log.h"
#include "common/PathForms.h"
#include "engine/api/BufferAccess.h"
#include "engine/api/CWListAPI.h"
#include "engine/api/ProcessImpersonation.h"
#include "engine/api/WLCheckCommandBuffers.h"
#include "engine/check/ImpersonateToUser.h"
#include "engine/operations/WLEngineHelper.h"
#include "engine/results/WLResultAnswer.h"

namespace {

using namespace wlcheckbuf;

// Answers file-check and signer-name requests, mostly by building the engine's request inside the
// caller's own output buffer. The path commands copy the path and digests from the input, while
// the process commands first resolve the image through the host. The engine then gets pointers
// into that output, so the answer comes back beside the data it was based on. The Prepare helpers
// must run before anything is stored, because they check the sizes and zero the output. Three of
// the check commands can run the check as the process in question when the file is out of reach.
// The signer-name command has its own layout.
constexpr uint32_t kLegacyProcessMask = kProcInfoImagePath | kProcInfoSha1;
// The extended check asks the host for the path alone, so its digest fields stay zero when the
// check starts. The legacy check asks for the SHA-1 too.
constexpr uint32_t kExtendedProcessMask = kProcInfoImagePath;
constexpr uint32_t kSystemProcessResult = 3;
constexpr uint32_t kProcessNotResolved = 10002;

// The system's process ids: 0 always, 8 on Windows 2000, 4 on later systems.
constexpr uint64_t kIdleProcessId = 0;
constexpr uint64_t kSystemProcessIdWin2000 = 8;
constexpr uint64_t kSystemProcessId = 4;

// Needs an input that holds the fixed layout, which the Prepare helpers have established by the
// time the handlers call this.
uint64_t InputProcessId(const void* input) {
    return wlbuf::Load<uint64_t>(input, offsetof(WLCheckFileInput, processId));
}

// Reads the input afresh on each call, so a request built after PrepareExtendedOutput sees the
// check code with the AFI bit already cleared.
uint32_t InputCheckCode(const void* input) {
    return wlbuf::Load<uint32_t>(input, offsetof(WLCheckFileInput, checkCode));
}

// Copies a path of at most 259 characters into an output's 260-character field, terminated.
void StorePath(void* output, std::size_t offset, const wchar_t* path) {
    // Starts zeroed and takes at most 259 characters, so the last element remains the terminator.
    // A null path gives an empty field.
    wchar_t field[kPathChars] = {};
    if (path != nullptr) {
        std::wcsncpy(field, path, kPathChars - 1);
    }
    // Copies the whole field, not just the string, so nothing of a longer path stored earlier
    // remains behind the terminator.
    std::memcpy(static_cast<uint8_t*>(output) + offset, field, sizeof(field));
}

// Whether the caller's wide string at `offset` of the input ends within its first `maxChars`
// characters; logged when it does not. A string cut by the caller would name another file, and
// reading on for its end would read past the input.
bool InputStringEndsWithin(const void* input, std::size_t offset, uint64_t maxChars) {
    if (WideStringEndsWithin(static_cast<const uint8_t*>(input) + offset,
                             static_cast<std::size_t>(maxChars))) {
        return true;
    }
    KX_LOG(40, L"path not terminated within %llu characters, refused",
           static_cast<unsigned long long>(maxChars));
    return false;
}

// The path field of a by-path command's input holds its path whole: its terminator lies
// within the field. An input too small for the field is refused by the output's preparation.
bool InputPathFits(const void* input, uint64_t inSize) {
    return input == nullptr || inSize < kInputSize ||
           InputStringEndsWithin(input, offsetof(WLCheckFileInput, imagePath), kPathChars);
}

// Copies the input's path field (checked to end within the field) into an output's path field.
void CopyInputPath(const void* input, void* output, std::size_t outputOffset) {
    // A field with 260 characters and no terminator comes out as its first 259.
    wchar_t path[kPathChars + 1];
    wlbuf::CopyFixedString(input, offsetof(WLCheckFileInput, imagePath), kPathChars - 1, path);
    StorePath(output, outputOffset, path);
}

// Replaces the output's path by its long form when it holds a short 8.3 component and the
// system gives the long form within the field.
void LengthenShortPath(void* output, std::size_t offset) {
    wchar_t path[kPathChars + 1];
    wlbuf::CopyFixedString(output, offset, kPathChars - 1, path);
    // A path without short components needs no call to the system. An empty path or one that
    // cannot be converted leaves the output as it is.
    if (IsLongFormPath(path) != 0) {
        return;
    }
    wchar_t longPath[kPathChars] = {};
    const DWORD length = CallGetLongPathNameW(path, longPath, kPathChars);
    // GetLongPathNameW returns 0 on failure and the needed size when the buffer is too small, so
    // both cases keep the short path. A length of 259 is the longest that is accepted.
    if (length == 0 || length >= kPathChars) {
        KX_LOG(40, L"no long form of %s within %u characters, gle=%u", path,
               static_cast<unsigned>(kPathChars), GetLastError());
        return;
    }
    StorePath(output, offset, longPath);
}

// The setting counts as off when the query writes no value, because the variable starts at 0 and
// the query's own outcome is not looked at.
bool ImpersonateToUserIsSet() {
    uint32_t value = 0;
    uint64_t size = 0;
    WLEngineHelper::QJ_HelpGetImpersonateToUser(&value, &size);
    return value != 0;
}

// The image of a process through the host, refused when its path does not fit the 259
// characters of the output: a cut path would name another file.
WLStatus QueryProcessImage(uint64_t processId, uint32_t mask, ProcInfo& info) {
    ProcInfoQuery query{processId, 0, static_cast<int32_t>(mask)};
    uint32_t pathChars = 0;
    const WLStatus status = WLEngineHelper::QJ_HelpProcInfoQuery(&query, &info, &pathChars);
    // The host reports the length apart from the path, which is what makes a cut path detectable:
    // 259 characters pass, 260 are refused. A failed query keeps its own status, since
    // _CmdCheckFileByPidEx treats kFileTooLarge differently from other failures.
    if (WLSucceeded(status) && pathChars > kPathChars - 1) {
        KX_LOG(40, L"image path of pid [%d] is %u characters long, more than %u",
               static_cast<int>(processId), pathChars, static_cast<unsigned>(kPathChars - 1));
        return wlstatus::kGeneralFailure;
    }
    return status;
}

// Puts the result part of an extended output (up to its prepared size, 1232 or 1096 bytes)
// back as the preparation left it: zero.
void ResetPreparedResult(void* output, uint32_t preparedSize) {
    constexpr std::size_t kResultOffset = offsetof(WLCheckFileOutputEx, result);
    std::memset(static_cast<uint8_t*>(output) + kResultOffset, 0, preparedSize - kResultOffset);
}

// The extended result of a command that runs no check.
void SetCommandAnswer(WLResultStructEx* result, uint32_t resultCode) {
    result->resultCode = resultCode;
    SetAnswerFieldsNoCheck(result);
}

// Checks the legacy commands' buffers, then zeroes the 584-byte output and writes its size.
WLStatus PrepareLegacyOutput(const void* input, uint64_t inSize, void* output, uint64_t* outSize) {
    // The size test stands before the load of the kind, so that the field is read from an input
    // that holds it. Input errors win over a size query, which therefore needs a valid input.
    if (input == nullptr || inSize < kInputSize ||
        wlbuf::Load<uint32_t>(input, offsetof(WLCheckFileInput, kind)) != kLegacyKind ||
        outSize == nullptr) {
        return wlstatus::kInvalidParameter;
    }
    if (output == nullptr || *outSize < kOutputSize) {
        *outSize = kOutputSize;
        return wlstatus::kBufferTooSmall;
    }
    *outSize = kOutputSize;
    // The handlers go on reading the input after this, so it must not share memory with the
    // output. The size field is written afterwards because the clearing would erase it.
    std::memset(output, 0, kOutputSize);
    wlbuf::Store<uint64_t>(output, offsetof(WLCheckFileOutput, size), kOutputSize);
    return wlstatus::kSuccess;
}

// Copies the input's MD5 and SHA-1 into an output's digest fields.
void CopyInputDigests(const void* input, void* output, std::size_t md5Offset,
                      std::size_t sha1Offset) {
    const auto* from = static_cast<const uint8_t*>(input);
    auto* to = static_cast<uint8_t*>(output);
    // An MD5 digest has 16 bytes and a SHA-1 digest 20, so both fields are copied whole.
    std::memcpy(to + md5Offset, from + offsetof(WLCheckFileInput, md5), 16);
    std::memcpy(to + sha1Offset, from + offsetof(WLCheckFileInput, sha1), 20);
}

// The request over an extended output.
WLCheckFileExParams RequestOver(void* output, const void* input, const WLCallerInfo* callerInfo) {
    // The path, both digests and the result are pointers into the output, not copies. The output
    // and callerInfo must therefore outlive the returned request, and the engine's answer lands
    // directly in the caller's buffer.
    auto* bytes = static_cast<uint8_t*>(output);
    WLCheckFileExParams params{};
    params.imagePath = reinterpret_cast<const wchar_t*>(bytes + offsetof(WLCheckFileOutputEx, imagePath));
    params.processName = nullptr;
    params.md5 = bytes + offsetof(WLCheckFileOutputEx, md5);
    params.sha1 = bytes + offsetof(WLCheckFileOutputEx, sha1);
    // Taken by value from the input, so the AFI bit has to be cleared before the request is built;
    // a later change would not reach it.
    params.checkCode = InputCheckCode(input);
    params.flags = wlbuf::Load<uint32_t>(input, offsetof(WLCheckFileInput, flags));
    params.callerInfo = callerInfo;
    params.result = reinterpret_cast<WLResultStructEx*>(bytes + offsetof(WLCheckFileOutputEx, result));
    return params;
}

}  // namespace

uint32_t CWListAPI::_ValidateInputBuffer(const void* input, uint64_t inSize) {
    // Exactly the fixed size still counts as the form without caller information, whatever its
    // callerInfoPresent field holds. A longer input must announce a block: 584 bytes give 1, but
    // 600 bytes with that field at 0 give 2, which PrepareExtendedOutput refuses.
    if (inSize <= kInputSize) {
        KX_LOG(40, L"Input buffer is too old");
        return 1;
    }
    const bool announced =
        wlbuf::Load<uint32_t>(input, offsetof(WLCheckFileInput, callerInfoPresent)) != 0;
    // A block that does not fit the input is announced wrongly: nothing of it is read.
    if (announced && inSize >= kInputWithCallerSize) {
        const auto name = wlbuf::Load<const wchar_t*>(
            input, kCallerInfoOffset + offsetof(WLCallerInfo, callerName));
        const auto nameLength = wlbuf::Load<uint64_t>(
            input, kCallerInfoOffset + offsetof(WLCallerInfo, callerNameLength));
        // The order matters: the first character is read only once the pointer is known not to be
        // null. An empty name counts the same as none.
        if (name != nullptr && nameLength != 0 && name[0] != L'\0') {
            return 0;
        }
    }
    if (!announced) {
        KX_LOG(40, L"Input buffer does not support Caller Info");
    } else {
        KX_LOG(40, L"Input buffer is not filled with Caller Name");
    }
    return 2;
}

WLCallerInfo CWListAPI::_FillCallerInfo(const void* input) {
    WLCallerInfo info{};
    std::memcpy(&info, static_cast<const uint8_t*>(input) + kCallerInfoOffset, sizeof(info));
    // Each string is printed within the length the caller gives for it, terminated or not, by
    // a precision: nothing is copied (and so nothing allocated) on the way.
    KX_LOG(40, L"Caller Name: %.*s", WidePrecisionWithin(info.callerName, info.callerNameLength),
           info.callerName);
    if (info.callerVersion != nullptr) {
        KX_LOG(40, L"Caller Version: %.*s",
               WidePrecisionWithin(info.callerVersion, info.callerVersionLength),
               info.callerVersion);
    }
    if (info.callerPatternVersion != nullptr) {
        KX_LOG(40, L"Caller Pattern Version: %.*s",
               WidePrecisionWithin(info.callerPatternVersion, info.callerPatternVersionLength),
               info.callerPatternVersion);
    }
    if (info.callerExtraInfo != nullptr) {
        KX_LOG(40, L"Extra Info: %.*s",
               WidePrecisionWithin(info.callerExtraInfo, info.callerExtraInfoLength),
               info.callerExtraInfo);
    }
    return info;
}

WLStatus CWListAPI::PrepareExtendedOutput(const void* input, uint64_t inSize, void* output,
                                          uint64_t* outSize, WLCallerInfo& callerInfo) {
    // An input without the whole fixed layout holds no request.
    if (input == nullptr || outSize == nullptr || inSize < kInputSize) {
        return wlstatus::kInvalidParameter;
    }
    // The smaller layout is enough to go on, but a refused caller is told the full size, so that a
    // second call has room for the AFI fields.
    if (output == nullptr || *outSize < kOutputExWithoutAFISize) {
        *outSize = kOutputExSize;
        return wlstatus::kBufferTooSmall;
    }
    // Cleared first, so an input of the form without caller information gives an empty record and
    // not what the variable held before.
    callerInfo = WLCallerInfo{};
    switch (_ValidateInputBuffer(input, inSize)) {
    case 0: callerInfo = _FillCallerInfo(input); break;
    case 1: break;
    default: return wlstatus::kInvalidParameter;
    }
    // A capacity of 1100 selects the 1096-byte layout and switches AFI off, while 1232 or more
    // keeps the full layout and the check code as given.
    uint32_t size = kOutputExSize;
    if (*outSize < kOutputExSize) {
        // No room for the AFI fields: AFI must not run, so the caller's own check code loses
        // its bit before the request is built from it.
        size = kOutputExWithoutAFISize;
        wlbuf::Store<uint32_t>(const_cast<void*>(input), offsetof(WLCheckFileInput, checkCode),
                               InputCheckCode(input) & ~wlcheck::kAFI);
    }
    *outSize = size;
    // Comes after the validation, so a refused request leaves the output's content untouched. Only
    // the chosen size is cleared, since the caller may have no room beyond it.
    std::memset(output, 0, size);
    return wlstatus::kSuccess;
}

// The system version matters because an id is special on one system and ordinary on another: 8
// without the Windows 2000 flag goes through the normal process lookup.
bool CWListAPI::IsSystemProcess(uint64_t processId) const {
    return processId == kIdleProcessId ||
           (processId == kSystemProcessIdWin2000 && IsWin2000()) ||
           (processId == kSystemProcessId && IsXPOrLater());
}

// The digest pointers differ on purpose: md5 is read-only for the engine, while sha1 is writable,
// so the output's SHA-1 field may change during the check.
WLStatus CWListAPI::CheckFile(const wchar_t* imagePath, const uint8_t* md5, uint8_t* sha1,
                              uint32_t option, WLLegacyResult* result) {
    const WLStatus status = m_table.CheckFile(imagePath, nullptr, md5, sha1, option, result);
    if (WLFailed(status)) {
        KX_LOG(40, L"EXP_KXWLIST_CheckFile() status = 0x%x", status);
    }
    return status;
}

WLStatus CWListAPI::CheckFileEx(WLCheckFileExParams* params) {
    const WLStatus status = m_table.CheckFile_Ex(params);
    if (WLFailed(status)) {
        KX_LOG(40, L"EXP_KXWLIST_CheckFile_Ex() status = 0x%x", status);
    }
    return status;
}

// `length` carries the buffer's capacity in and whatever the engine leaves there out. Whether that
// reaches the caller is up to _CmdGetFileIssuer.
WLStatus CWListAPI::GetIssuer(const wchar_t* path, wchar_t* buffer, uint32_t* length) {
    const WLStatus status = m_table.GCL_GetIssuer(path, buffer, length);
    if (WLFailed(status)) {
        KX_LOG(40, L"EXP_KXWLIST_GetIssuer() status = 0x%x", status);
    }
    return status;
}

WLStatus CWListAPI::_CmdCheckFileByFullPath(const void* input, uint64_t inSize, void* output,
                                            uint64_t* outSize) {
    if (!InputPathFits(input, inSize)) {
        return wlstatus::kInvalidParameter;
    }
    const WLStatus prepared = PrepareLegacyOutput(input, inSize, output, outSize);
    if (prepared != wlstatus::kSuccess) {
        return prepared;
    }
    CopyInputPath(input, output, offsetof(WLCheckFileOutput, imagePath));
    CopyInputDigests(input, output, offsetof(WLCheckFileOutput, md5),
                     offsetof(WLCheckFileOutput, sha1));
    auto* bytes = static_cast<uint8_t*>(output);
    const WLStatus status = CheckFile(
        reinterpret_cast<const wchar_t*>(bytes + offsetof(WLCheckFileOutput, imagePath)),
        bytes + offsetof(WLCheckFileOutput, md5), bytes + offsetof(WLCheckFileOutput, sha1),
        InputCheckCode(input),
        reinterpret_cast<WLLegacyResult*>(bytes + offsetof(WLCheckFileOutput, result)));
    if (WLFailed(status)) {
        KX_LOG(40, L"CheckFile() status = 0x%x", status);
    }
    return status;
}

// Ends in one of three ways: a system process and an unresolved image return success with a code
// in the result, and otherwise the engine's status is returned. A caller must therefore read
// legacyCode even after success.
WLStatus CWListAPI::_CmdCheckFileByPid(const void* input, uint64_t inSize, void* output,
                                       uint64_t* outSize) {
    const WLStatus prepared = PrepareLegacyOutput(input, inSize, output, outSize);
    if (prepared != wlstatus::kSuccess) {
        return prepared;
    }
    auto* bytes = static_cast<uint8_t*>(output);
    auto* result = reinterpret_cast<WLLegacyResult*>(bytes + offsetof(WLCheckFileOutput, result));

    const uint64_t processId = InputProcessId(input);
    // These ids are answered without a lookup or an engine call. The path and digests stay zero,
    // and the three states say that no check ran.
    if (IsSystemProcess(processId)) {
        result->legacyCode = wllegacy::kSystemProcess;
        result->wfpState = wllegacy::kNotRun;
        result->nfcState = wllegacy::kNotRun;
        result->listState = wllegacy::kNotRun;
        return wlstatus::kSuccess;
    }
    ProcInfo process{};
    const WLStatus query = QueryProcessImage(processId, kLegacyProcessMask, process);
    if (WLFailed(query)) {
        KX_LOG(40, L"WLEngineHelper::QJ_HelpProcInfoQuery() status = 0x%x", query);
        KX_LOG(40, L"SafetyNet - Query PID [%d] path fail, so WL return sucess to avoid unsafe "
                   L"condition\n",
               static_cast<int>(processId));
        // Covers a path of more than 259 characters as well, because QueryProcessImage refuses it.
        // The path and digests stay zeroed.
        result->legacyCode = wllegacy::kImageNotResolved;
        return wlstatus::kSuccess;
    }
    StorePath(output, offsetof(WLCheckFileOutput, imagePath), process.imagePath);
    // The record was zeroed before the query, so a digest that the host does not supply goes to
    // the engine as zeros.
    std::memcpy(bytes + offsetof(WLCheckFileOutput, md5), process.md5, sizeof(process.md5));
    std::memcpy(bytes + offsetof(WLCheckFileOutput, sha1), process.sha1, sizeof(process.sha1));
    const auto* imagePath =
        reinterpret_cast<const wchar_t*>(bytes + offsetof(WLCheckFileOutput, imagePath));

    WLStatus status;
    {
        // Only a file the module cannot reach is checked as the process, and only when the
        // setting says so; the check runs without it when the impersonation fails.
        const bool impersonate = GetFileAttributesW(process.imagePath) == INVALID_FILE_ATTRIBUTES &&
                                 ImpersonateToUserIsSet();
        // Empty unless impersonation is wanted, so the object is created on that path alone. The
        // enclosing block ends its life before the path is lengthened below.
        std::optional<ScopedProcessImpersonation> impersonation;
        if (impersonate) {
            KX_LOG(60, L"attmpt to impersonate as pid(%u)", static_cast<uint32_t>(processId));
            impersonation.emplace(static_cast<uint32_t>(processId));
            if (!impersonation->Active()) {
                KX_LOG(30, L"cannot impersonate, still try to validate file...");
            }
        }
        // Runs on every path through this block, impersonating or not, so the result is filled by
        // one and the same call.
        status = CheckFile(imagePath, bytes + offsetof(WLCheckFileOutput, md5),
                           bytes + offsetof(WLCheckFileOutput, sha1), InputCheckCode(input),
                           result);
        if (impersonation && impersonation->Active()) {
            // Reverts explicitly instead of leaving it to the end of the block, so that the
            // outcome can be logged.
            const BOOL reverted = impersonation->Revert();
            KX_LOG(60, L"revert to original privilege, %s", reverted ? L"SUCCEED" : L"FAIL");
        }
    }
    // Runs after the check, so the engine works with the path as the host gave it and the long
    // form is for the caller. It is done for a failed check too.
    LengthenShortPath(output, offsetof(WLCheckFileOutput, imagePath));
    if (WLFailed(status)) {
        KX_LOG(40, L"CheckFile() status = 0x%x", status);
    }
    return status;
}

WLStatus CWListAPI::_CmdCheckFileByFullPathEx(const void* input, uint64_t inSize, void* output,
                                              uint64_t* outSize) {
    if (!InputPathFits(input, inSize)) {
        return wlstatus::kInvalidParameter;
    }
    WLCallerInfo callerInfo{};
    const WLStatus prepared = PrepareExtendedOutput(input, inSize, output, outSize, callerInfo);
    if (prepared != wlstatus::kSuccess) {
        return prepared;
    }
    CopyInputPath(input, output, offsetof(WLCheckFileOutputEx, imagePath));
    CopyInputDigests(input, output, offsetof(WLCheckFileOutputEx, md5),
                     offsetof(WLCheckFileOutputEx, sha1));
    WLCheckFileExParams params = RequestOver(output, input, &callerInfo);
    WLStatus status = wlstatus::kSuccess;

    const auto processId = static_cast<uint32_t>(InputProcessId(input));
    bool checked = false;
    if (processId != 0 && GetFileAttributesW(params.imagePath) == INVALID_FILE_ATTRIBUTES) {
        KX_LOG(40, L"attmpt to impersonate as pid(%u)", processId);
        checked = ImpersonateAsProcessWithCallback(
                      processId, [this, &params, &status] { status = CheckFileEx(&params); }) !=
                  FALSE;
        if (!checked) {
            // As the sister commands do: a file that stays out of reach is still checked, so
            // that the caller never reads a zeroed result as an answer.
            KX_LOG(30, L"cannot impersonate, still try to validate file...");
        }
    }
    if (!checked) {
        status = CheckFileEx(&params);
    }
    if (WLFailed(status)) {
        KX_LOG(40, L"CheckFileEx() status = 0x%x", status);
    }
    return status;
}

WLStatus CWListAPI::_CmdCheckFileByPidEx(const void* input, uint64_t inSize, void* output,
                                         uint64_t* outSize) {
    WLCallerInfo callerInfo{};
    const WLStatus prepared = PrepareExtendedOutput(input, inSize, output, outSize, callerInfo);
    if (prepared != wlstatus::kSuccess) {
        return prepared;
    }
    // As the preparation has just written it (read as one of its two sizes).
    const uint32_t preparedSize =
        *outSize >= kOutputExSize ? kOutputExSize : kOutputExWithoutAFISize;
    auto* bytes = static_cast<uint8_t*>(output);
    auto* result = reinterpret_cast<WLResultStructEx*>(bytes + offsetof(WLCheckFileOutputEx, result));
    WLStatus status = wlstatus::kSuccess;

    const uint64_t processId = InputProcessId(input);
    if (IsSystemProcess(processId)) {
        SetCommandAnswer(result, kSystemProcessResult);
    } else {
        ProcInfo process{};
        const WLStatus query = QueryProcessImage(processId, kExtendedProcessMask, process);
        if (query == wlstatus::kFileTooLarge) {
            SetCommandAnswer(result, wlstatus::kFileTooLarge);
            return wlstatus::kFileTooLarge;
        }
        if (WLFailed(query)) {
            KX_LOG(40, L"WLEngineHelper::QJ_HelpProcInfoQuery() status = 0x%x", query);
            KX_LOG(40, L"Change the return status to success to avoid white list check error "
                       L"issue");
            result->resultCode = kProcessNotResolved;
            return wlstatus::kSuccess;
        }
        StorePath(output, offsetof(WLCheckFileOutputEx, imagePath), process.imagePath);
        WLCheckFileExParams params = RequestOver(output, input, &callerInfo);
        status = CheckFileEx(&params);
        if (status == wlstatus::kFileTooLarge) {
            KX_LOG(40, L"Too large file: %ws, size: %d, we don't check white list",
                   process.imagePath, static_cast<int>(process.imageFileSize));
        }
        if (status == wlstatus::kFileCannotBeOpened && ImpersonateToUserIsSet()) {
            KX_LOG(40, L"trying to impersonate as pid=[%d], previous CheckFile_Ex() status=[%0x08x]",
                   static_cast<int>(processId), status);
            WLStatus second = status;
            if (ImpersonateAsProcessWithCallback(
                    static_cast<uint32_t>(processId), [this, &params, &second, output,
                                                       preparedSize] {
                        // The second check's result replaces the first one's whole: nothing
                        // the first one wrote (its info text) may stay.
                        ResetPreparedResult(output, preparedSize);
                        second = CheckFileEx(&params);
                    })) {
                status = second;
            }
        }
    }
    LengthenShortPath(output, offsetof(WLCheckFileOutputEx, imagePath));
    if (WLFailed(status)) {
        KX_LOG(40, L"CheckFileEx() status = 0x%x", status);
    }
    return status;
}

WLStatus CWListAPI::_CmdGetFileIssuer(const void* input, uint64_t inSize, void* output,
                                      uint64_t* outSize) {
    // The kind and the path are read only within the input: it must hold the kind, and the
    // path's terminator must lie within it before anything reads the path.
    if (input == nullptr || inSize < kIssuerPathOffset) {
        return wlstatus::kInvalidParameter;
    }
    const uint32_t kind = wlbuf::Load<uint32_t>(input, kIssuerKindOffset);
    if ((kind != kIssuerKindName && kind != kIssuerKindCallerBuffer) ||
        !InputStringEndsWithin(input, kIssuerPathOffset,
                               (inSize - kIssuerPathOffset) / sizeof(wchar_t)) ||
        outSize == nullptr) {
        return wlstatus::kInvalidParameter;
    }
    if (output == nullptr || *outSize < kIssuerOutputSize) {
        *outSize = kIssuerOutputSize;
        return wlstatus::kBufferTooSmall;
    }
    *outSize = kIssuerOutputSize;
    if (kind == kIssuerKindName) {
        std::memset(output, 0, kIssuerOutputSize);
    }
    wlbuf::Store<uint32_t>(output, 0, kIssuerOutputSize);
    wlbuf::Store<uint32_t>(output, kIssuerKindOffset, kind);
    const auto* path = reinterpret_cast<const wchar_t*>(static_cast<const uint8_t*>(input) +
                                                        kIssuerPathOffset);
    WLStatus status;
    if (kind == kIssuerKindName) {
        uint32_t capacity = kIssuerNameChars;
        status = GetIssuer(path,
                           reinterpret_cast<wchar_t*>(static_cast<uint8_t*>(output) +
                                                      kIssuerNameOffset),
                           &capacity);
    } else {
        auto* buffer = wlbuf::Load<wchar_t*>(output, kIssuerBufferPointerOffset);
        uint32_t capacity = wlbuf::Load<uint32_t>(output, kIssuerCapacityOffset);
        status = GetIssuer(path, buffer, &capacity);
        wlbuf::Store<uint32_t>(output, kIssuerCapacityOffset, capacity);
    }
    if (WLFailed(status)) {
        KX_LOG(40, L"GetIssuer() status = 0x%x", status);
    }
    return status;
}

// KXWL_ExecuteCommand's dispatch and the simple commands.
#include <algorithm>
#include <cstring>

#include "common/Log.h"
#include "engine/api/BufferAccess.h"
#include "engine/api/CWListAPI.h"
#include "engine/api/WLCommandBuffers.h"

namespace {

// Turns a numeric command and the caller's raw byte buffers into calls on m_table, the engine's
// function table. ExecuteCommand picks a handler, which checks the buffers it was given, reads or
// writes fields at fixed offsets, calls a table slot and passes the slot's status back. The GCL
// iterator commands form a sequence: create hands out a handle, which next and destroy take back
// in their input. The DSV and EFL iterators pass no handle, so their init command has to come
// before find-next. How the output size is treated differs between handlers and is part of what
// callers depend on.
void SetOutSizeIfPresent(uint64_t* outSize, uint64_t value) {
    if (outSize != nullptr) {
        *outSize = value;
    }
}

// An input that holds the layout up to `needed` bytes with the version field 3.
bool IsGCLInput(const void* input, uint64_t inSize, std::size_t needed) {
    // The null and size tests stand before the load, so the version field is read only from an
    // input of at least `needed` bytes. `needed` must therefore reach past that field.
    return input != nullptr && inSize >= needed &&
           wlbuf::Load<uint32_t>(input, wlcmd::kGCLVersionOffset) == wlcmd::kGCLBufferVersion;
}

// Zeroes the 584-byte output of the iterator commands and writes its header.
void PrepareGCLOutput(void* output) {
    // The caller must have checked that the output holds kCommandBufferSize bytes. Clearing the
    // whole block first means that fields the engine leaves alone reach the caller as zero, and
    // the header has to be written after it.
    std::memset(output, 0, wlcmd::kCommandBufferSize);
    wlbuf::Store<uint32_t>(output, wlcmd::kGCLSizeOffset, wlcmd::kCommandBufferSize);
    wlbuf::Store<uint32_t>(output, wlcmd::kGCLVersionOffset, wlcmd::kGCLBufferVersion);
}

}  // namespace

WLStatus CWListAPI::ExecuteCommand(uint32_t command, const void* input, uint64_t inSize,
                                   void* output, uint64_t* outSize) {
    using namespace wlcmd;
    switch (command) {
    case kCheckFileByPid: return _CmdCheckFileByPid(input, inSize, output, outSize);
    case kCheckFileByFullPath: return _CmdCheckFileByFullPath(input, inSize, output, outSize);
    // Both ids lead to the same handler. The kind field in the input, not the id, selects the form
    // of the answer.
    case kGetFileIssuer:
    case kGetFileIssuer2: return _CmdGetFileIssuer(input, inSize, output, outSize);
    case kCheckFileByPidEx: return _CmdCheckFileByPidEx(input, inSize, output, outSize);
    case kCheckFileByFullPathEx: return _CmdCheckFileByFullPathEx(input, inSize, output, outSize);
    // The handler gets the id as well, because it is what separates adding from removing once the
    // shared input checks have passed.
    case kAddGoodCompany:
    case kRemoveGoodCompany: return _CmdGoodCompanyByName(command, input, inSize, outSize);
    case kRemoveAllGoodCompanies: return _CmdRemoveAllGoodCompanies(outSize);
    case kCreateGCLIterator: return _CmdCreateGCLIterator(output, outSize);
    case kNextGoodCompany: return _CmdNextGoodCompany(input, inSize, output, outSize);
    case kDestroyGCLIterator: return _CmdDestroyGCLIterator(input, inSize, outSize);
    case kDSVerifyFileByFullPath: return _CmdDSVerifyFileByFullPath(input, inSize, output, outSize);
    // Kept as a known id so that its use is logged. Unlike an unknown command, it leaves *outSize
    // as it was.
    case kGetIssuerNonSafe:
        KX_LOG(0, L"!! WL API ENG_CMD_WL_GET_ISSUER_NONSAFE is deprecated !!");
        return wlstatus::kNotSupported;
    case kGetSHA1FileSizeLimit: return _CmdGetSHA1FileSizeLimit(output, outSize);
    case kSetSHA1FileSizeLimit: return _CmdSetSHA1FileSizeLimit(input, inSize);
    case kGetFileIssuerInternal:
        // The input size is still checked first, so a wrong size gives kInvalidParameter and the
        // right one gives kNotSupported.
        if (inSize != kGetFileIssuerInternalInputSize) {
            return wlstatus::kInvalidParameter;
        }
        KX_LOG(0, L"!! WL API ENG_CMD_WL_GET_FILE_ISSUER_INTERNAL is deprecated !!");
        return wlstatus::kNotSupported;
    case kCheckIntegrity:
        KX_LOG(0, L"!! WL API ENG_CMD_WL_CHECK_INTEGRITY is deprecated !!");
        return wlstatus::kNotSupported;
    case kCheckEFLByFilePath: return _CmdCheckEFLByFilePath(input, inSize, output, outSize);
    case kUSLReInit: return _CmdUSLReInit();
    case kUSLDumpToFiles: return _CmdUSLDumpToFiles();
    case kDSVListIteratorInit: return _CmdDSVListIteratorInit();
    case kDSVListIteratorFindNext: return _CmdDSVListIteratorFindNext(output, outSize);
    case kEFLIteratorFindNext: return _CmdEFLIteratorFindNext(output, outSize);
    case kEFLIteratorInit: return _CmdEFLIteratorInit();
    case kAllUpdatePattern: return _CmdAllUpdatePattern(outSize);
    default:
        // An unknown command reports an output of zero bytes, so a caller that looks at the size
        // alone finds nothing to read.
        SetOutSizeIfPresent(outSize, 0);
        return wlstatus::kNotSupported;
    }
}

// Starts from kInvalidParameter, so a refused input falls through to the shared exit and the
// output size is set to 0 on that path too.
WLStatus CWListAPI::_CmdGoodCompanyByName(uint32_t command, const void* input, uint64_t inSize,
                                          uint64_t* outSize) {
    WLStatus status = wlstatus::kInvalidParameter;
    if (IsGCLInput(input, inSize, wlcmd::kGCLNameInputSize)) {
        // One element more than the field, which leaves room for the terminator when the name
        // fills all kGCLCompanyChars characters.
        wchar_t company[wlcmd::kGCLCompanyChars + 1];
        wlbuf::CopyFixedString(input, wlcmd::kGCLCompanyOffset, wlcmd::kGCLCompanyChars, company);
        status = (command == wlcmd::kAddGoodCompany) ? m_table.GCL_AddGoodCompany(company)
                                                     : m_table.GCL_RemoveGoodCompany(company);
    }
    SetOutSizeIfPresent(outSize, 0);
    return status;
}

WLStatus CWListAPI::_CmdRemoveAllGoodCompanies(uint64_t* outSize) {
    const WLStatus status = m_table.GCL_RemoveALLGoodCompany();
    SetOutSizeIfPresent(outSize, 0);
    return status;
}

// *outSize is the capacity on entry and the size of the answer on return, so without it there is
// neither a limit to check nor a place to report to.
WLStatus CWListAPI::_CmdCreateGCLIterator(void* output, uint64_t* outSize) {
    if (outSize == nullptr) {
        return wlstatus::kInvalidParameter;
    }
    // A null output works as a size query: the caller gets kBufferTooSmall with the needed size in
    // *outSize and can call again.
    if (output == nullptr || *outSize < wlcmd::kCommandBufferSize) {
        *outSize = wlcmd::kCommandBufferSize;
        return wlstatus::kBufferTooSmall;
    }
    *outSize = wlcmd::kCommandBufferSize;
    PrepareGCLOutput(output);
    uint64_t handle = 0;
    const WLStatus status = m_table.GCL_CreateGCLIterator(&handle);
    // Stored whatever the status is. The handle starts at 0, so a failed creation that sets none
    // shows as 0 in the output.
    wlbuf::Store<uint64_t>(output, wlcmd::kGCLOutputHandleOffset, handle);
    return status;
}

// Checks the input before the output, so even a size query needs a valid input with version and
// handle.
WLStatus CWListAPI::_CmdNextGoodCompany(const void* input, uint64_t inSize, void* output,
                                        uint64_t* outSize) {
    if (!IsGCLInput(input, inSize, wlcmd::kGCLHandleInputSize)) {
        return wlstatus::kInvalidParameter;
    }
    if (outSize == nullptr) {
        return wlstatus::kInvalidParameter;
    }
    if (output == nullptr || *outSize < wlcmd::kCommandBufferSize) {
        *outSize = wlcmd::kCommandBufferSize;
        return wlstatus::kBufferTooSmall;
    }
    *outSize = wlcmd::kCommandBufferSize;
    PrepareGCLOutput(output);
    // The output has been zeroed by now, so the input must not share this field's memory with it.
    const uint64_t handle = wlbuf::Load<uint64_t>(input, wlcmd::kGCLInputHandleOffset);
    wlbuf::Store<uint64_t>(output, wlcmd::kGCLOutputHandleOffset, handle);
    // The engine fills the entry directly in the caller's buffer. The handle stored before it lets
    // the caller pass the iterator on from the output of this call.
    auto* entry = reinterpret_cast<GCLIteratorEntry*>(static_cast<uint8_t*>(output) +
                                                      wlcmd::kGCLOutputEntryOffset);
    return m_table.GCL_IncrementGCLIterator(handle, entry);
}

// Follows the pattern of _CmdGoodCompanyByName: a bad input keeps kInvalidParameter, the table is
// not called, and the output size still becomes 0.
WLStatus CWListAPI::_CmdDestroyGCLIterator(const void* input, uint64_t inSize, uint64_t* outSize) {
    WLStatus status = wlstatus::kInvalidParameter;
    if (IsGCLInput(input, inSize, wlcmd::kGCLHandleInputSize)) {
        status = m_table.GCL_DestroyGCLIterator(
            wlbuf::Load<uint64_t>(input, wlcmd::kGCLInputHandleOffset));
    }
    SetOutSizeIfPresent(outSize, 0);
    return status;
}

WLStatus CWListAPI::_CmdDSVerifyFileByFullPath(const void* input, uint64_t inSize, void* output,
                                               const uint64_t* outSize) {
    // The output size is not reported; when the caller gives its capacity, it must hold the
    // result record.
    if (input == nullptr || output == nullptr || inSize < wlcmd::kDSVVerifyRequestSize ||
        (outSize != nullptr && *outSize < wlcmd::kDSVVerifyResultSize)) {
        return wlstatus::kInvalidParameter;
    }
    // Both buffers serve in place as the engine's own records, which is why the sizes above are
    // compared with the record sizes.
    const WLStatus status =
        m_table.DSVVerifyFile(static_cast<const DSVVerifyFileRequest*>(input),
                              static_cast<DSVVerifyFileResult*>(output));
    if (WLFailed(status)) {
        KX_LOG(40, L"_CmdDSVerifyFileByFullPath() status = 0x%x", status);
    }
    return status;
}

WLStatus CWListAPI::_CmdGetSHA1FileSizeLimit(void* output, const uint64_t* outSize) {
    // The output size is not reported; when the caller gives its capacity, it must hold the u64.
    if (output == nullptr || (outSize != nullptr && *outSize < wlcmd::kSizeLimitBufferSize)) {
        return wlstatus::kInvalidParameter;
    }
    uint64_t limit = 0;
    const WLStatus status = m_table.GetFileSizeLimitation(&limit);
    if (WLFailed(status)) {
        KX_LOG(40, L"EXP_KXWLIST_GCL_GetFileSizeLimitation() status = 0x%x", status);
        // Leaves before the store, so on failure the caller's buffer keeps its former content
        // instead of a limit of 0.
        return status;
    }
    wlbuf::Store<uint64_t>(output, wlcmd::kSizeLimitOffset, limit);
    return status;
}

WLStatus CWListAPI::_CmdSetSHA1FileSizeLimit(const void* input, uint64_t inSize) {
    if (input == nullptr || inSize < wlcmd::kSizeLimitBufferSize) {
        return wlstatus::kInvalidParameter;
    }
    const WLStatus status =
        m_table.SetFileSizeLimitation(wlbuf::Load<uint64_t>(input, wlcmd::kSizeLimitOffset));
    if (WLFailed(status)) {
        KX_LOG(40, L"EXP_KXWLIST_GCL_SetFileSizeLimitation() status = 0x%x", status);
    }
    return status;
}

// Refuses a bad path before it looks at the capacity, so a size query needs a valid path and a
// non-null output.
WLStatus CWListAPI::_CmdCheckEFLByFilePath(const void* input, uint64_t inSize, void* output,
                                           uint64_t* outSize) {
    // Refusing sizes up to the path offset keeps the subtraction below from wrapping around.
    if (input == nullptr || output == nullptr || outSize == nullptr ||
        inSize <= wlcmd::kEFLPathOffset) {
        return wlstatus::kInvalidParameter;
    }
    // The path must end within the bytes given and within its field.
    const std::size_t given = static_cast<std::size_t>(
        std::min<uint64_t>((inSize - wlcmd::kEFLPathOffset) / sizeof(wchar_t),
                           wlcmd::kEFLPathFieldChars));
    // `given` counts whole characters. With two-byte characters, 11 bytes after the offset give 5,
    // and the odd byte is ignored.
    wchar_t path[wlcmd::kEFLPathFieldChars + 1];
    const std::size_t length = wlbuf::CopyFixedString(input, wlcmd::kEFLPathOffset, given, path);
    // A length equal to `given` means that no terminator was found. With 5 characters given, a
    // path of 4 and its terminator passes, while 5 characters without one are refused. The second
    // test compares bytes, hence the doubling.
    if (length == given || length * 2 > wlcmd::kEFLMaxPathBytes) {
        return wlstatus::kInvalidParameter;
    }
    // The size must match exactly. A larger capacity also gets kBufferTooSmall and the expected
    // size, unlike in the GCL commands.
    if (*outSize != wlcmd::kCommandBufferSize) {
        *outSize = wlcmd::kCommandBufferSize;
        return wlstatus::kBufferTooSmall;
    }
    wlbuf::Store<uint32_t>(output, wlcmd::kEFLVerdictOffset, 0);
    uint32_t verdict = 0;
    const WLStatus status = m_table.CheckEFL(path, &verdict);
    // Written on failure too, so the verdict means something only together with the returned
    // status.
    wlbuf::Store<uint32_t>(output, wlcmd::kEFLVerdictOffset, verdict);
    if (WLFailed(status)) {
        KX_LOG(40, L"_CmdCheckEFLByFilePath() status = 0x%x", status);
    }
    return status;
}

WLStatus CWListAPI::_CmdUSLReInit() { return m_table.USL_ReInit(); }

WLStatus CWListAPI::_CmdUSLDumpToFiles() { return m_table.USL_DumpToFiles(); }

// Returns no handle, and the find-next command takes none, so a caller cannot name one of several
// iterations.
WLStatus CWListAPI::_CmdDSVListIteratorInit() {
    const WLStatus status = m_table.DSVListIteratorInit();
    if (WLFailed(status)) {
        KX_LOG(40, L"EXP_KXWLIST_DSVListIteratorInit() status = 0x%x", status);
    }
    return status;
}

WLStatus CWListAPI::_CmdDSVListIteratorFindNext(void* output, uint64_t* outSize) {
    if (output == nullptr) {
        return wlstatus::kInvalidParameter;
    }
    // The capacity must be exactly kCommandBufferSize, yet the call writes kDSVIteratorOutputSize
    // back. A caller that loops with one variable must see that it holds kCommandBufferSize again
    // before the next call.
    if (outSize == nullptr || *outSize != wlcmd::kCommandBufferSize) {
        KX_LOG(40, L"_CmdDSVListIteratorFindNext Invalid Parameters");
        return wlstatus::kInvalidParameter;
    }
    *outSize = wlcmd::kDSVIteratorOutputSize;
    // This handler does not clear the output, so the bytes in front of the entry stay as the
    // caller left them.
    auto* entry = reinterpret_cast<DSVListIteratorEntry*>(static_cast<uint8_t*>(output) +
                                                          wlcmd::kIteratorEntryOffset);
    const WLStatus status = m_table.DSVListIteratorFindNext(entry);
    if (WLFailed(status)) {
        KX_LOG(40, L"EXP_KXWLIST_DSVListIteratorFindNext() status = 0x%x", status);
    }
    return status;
}

WLStatus CWListAPI::_CmdEFLIteratorInit() {
    const WLStatus status = m_table.EFL_IteratorInit();
    if (WLFailed(status)) {
        KX_LOG(40, L"EXP_KXWLIST_EFL_IteratorInit() status = 0x%x", status);
    }
    return status;
}

WLStatus CWListAPI::_CmdEFLIteratorFindNext(void* output, uint64_t* outSize) {
    // The same exact-size rule as in the DSV iterator, with the size to be set again between
    // calls. Here a null output is logged as well.
    if (output == nullptr || outSize == nullptr || *outSize != wlcmd::kCommandBufferSize) {
        KX_LOG(40, L"_CmdEFLIteratorFindNext Invalid Parameters");
        return wlstatus::kInvalidParameter;
    }
    *outSize = wlcmd::kEFLIteratorOutputSize;
    auto* entry = reinterpret_cast<EFLIteratorEntry*>(static_cast<uint8_t*>(output) +
                                                      wlcmd::kIteratorEntryOffset);
    const WLStatus status = m_table.EFL_IteratorFindNext(entry);
    if (WLFailed(status)) {
        KX_LOG(40, L"_CmdEFLIteratorFindNext() status = 0x%x", status);
    }
    return status;
}

WLStatus CWListAPI::_CmdAllUpdatePattern(uint64_t* outSize) {
    // Zeroed so that the log lines below read defined values even when the engine fails before it
    // fills in the entries.
    WLSubModuleStatus status{};
    const WLStatus result = m_table.UpdatePattern(&status, 0);
    if (WLFailed(result)) {
        // The status of the sub-modules is seen in the log alone; the caller receives just the
        // overall result.
        LogSubModuleStatus(L"CWListAPI::_CmdAllUpdatePattern", L"UpdatePattern", status);
    }
    SetOutSizeIfPresent(outSize, 0);
    return result;
}

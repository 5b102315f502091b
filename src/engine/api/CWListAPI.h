// The command interface between the exported functions and the engine.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/WLStatus.h"
#include "engine/check/WLCheckFileExParams.h"
#include "engine/api/WLEngineFunctionTable.h"

class CWListAPI {
public:
    // The singleton, created on the first call; created once even when first calls race.
    static CWListAPI* WListAPIInstance();
    // Unpublishes the singleton when there is one; the next WListAPIInstance makes a new one.
    // The object is never changed after creation and an export may still be running on it,
    // so it is freed only by FreeRetiredInstances.
    static void DeleteWListAPIInstance();
    // Frees the instances unpublished so far. At unload only, when no export runs any more.
    static void FreeRetiredInstances();

    virtual ~CWListAPI();

    WLStatus Initialize(uint32_t flag);
    WLStatus DeInitialize();
    WLStatus ExecuteCommand(uint32_t command, const void* input, uint64_t inSize, void* output,
                            uint64_t* outSize);
    WLStatus SetFlagConfig(uint32_t id, uint32_t value);
    WLStatus GetFlagConfig(uint32_t id, uint32_t* value);
    WLStatus _BlobGetPatternVUId(void* buffer, uint32_t* size);

    WLStatus RegisterCallback(uint32_t id, void* function);
    WLStatus UnRegisterCallback(uint32_t id);
    WLStatus DispatchRegistryEvent(const wchar_t* keyPath, const wchar_t* valueName);

    const WLEngineFunctionTable& Table() const { return m_table; }
    bool IsWin2000() const { return m_bIsWin2000 != 0; }
    bool IsXPOrLater() const { return m_bIsXPOrLater != 0; }

private:
    CWListAPI();
    CWListAPI(const CWListAPI&) = delete;
    CWListAPI& operator=(const CWListAPI&) = delete;

    // Handlers of the file-check and signer-name commands.
    WLStatus _CmdCheckFileByPid(const void* input, uint64_t inSize, void* output, uint64_t* outSize);
    WLStatus _CmdCheckFileByFullPath(const void* input, uint64_t inSize, void* output,
                                     uint64_t* outSize);
    WLStatus _CmdGetFileIssuer(const void* input, uint64_t inSize, void* output, uint64_t* outSize);
    WLStatus _CmdCheckFileByPidEx(const void* input, uint64_t inSize, void* output,
                                  uint64_t* outSize);
    WLStatus _CmdCheckFileByFullPathEx(const void* input, uint64_t inSize, void* output,
                                       uint64_t* outSize);
    // The extended commands' input: 0 with valid caller information, 1 without any (584 bytes
    // or less), 2 caller information announced wrongly.
    static uint32_t _ValidateInputBuffer(const void* input, uint64_t inSize);
    static WLCallerInfo _FillCallerInfo(const void* input);
    // Zeroes the extended output that the capacity allows (1232 bytes, or 1096 without the AFI
    // fields, clearing AFI in the caller's check code) and takes the caller information.
    WLStatus PrepareExtendedOutput(const void* input, uint64_t inSize, void* output,
                                   uint64_t* outSize, WLCallerInfo& callerInfo);
    bool IsSystemProcess(uint64_t processId) const;
    // Engine slots 2, 3 and 33 with their failure lines.
    WLStatus CheckFile(const wchar_t* imagePath, const uint8_t* md5, uint8_t* sha1,
                       uint32_t option, WLLegacyResult* result);
    WLStatus CheckFileEx(WLCheckFileExParams* params);
    WLStatus GetIssuer(const wchar_t* path, wchar_t* buffer, uint32_t* length);

    // Handlers of the simple commands.
    WLStatus _CmdGoodCompanyByName(uint32_t command, const void* input, uint64_t inSize,
                                   uint64_t* outSize);
    WLStatus _CmdRemoveAllGoodCompanies(uint64_t* outSize);
    WLStatus _CmdCreateGCLIterator(void* output, uint64_t* outSize);
    WLStatus _CmdNextGoodCompany(const void* input, uint64_t inSize, void* output,
                                 uint64_t* outSize);
    WLStatus _CmdDestroyGCLIterator(const void* input, uint64_t inSize, uint64_t* outSize);
    WLStatus _CmdDSVerifyFileByFullPath(const void* input, uint64_t inSize, void* output,
                                        const uint64_t* outSize);
    WLStatus _CmdGetSHA1FileSizeLimit(void* output, const uint64_t* outSize);
    WLStatus _CmdSetSHA1FileSizeLimit(const void* input, uint64_t inSize);
    WLStatus _CmdCheckEFLByFilePath(const void* input, uint64_t inSize, void* output,
                                    uint64_t* outSize);
    WLStatus _CmdUSLReInit();
    WLStatus _CmdUSLDumpToFiles();
    WLStatus _CmdDSVListIteratorInit();
    WLStatus _CmdDSVListIteratorFindNext(void* output, uint64_t* outSize);
    WLStatus _CmdEFLIteratorInit();
    WLStatus _CmdEFLIteratorFindNext(void* output, uint64_t* outSize);
    WLStatus _CmdAllUpdatePattern(uint64_t* outSize);

    uint8_t m_bIsWin2000 = 0;
    uint8_t m_bIsXPOrLater = 0;
    WLEngineFunctionTable m_table{};
};

extern std::atomic<CWListAPI*> g_pWListAPI;

// The four lines "WhiteListSubModule[%d] <operation>() result code: 0x%x" of the entries 1 to
// 4, under the function name `function`.
void LogSubModuleStatus(const wchar_t* function, const wchar_t* operation,
                        const WLSubModuleStatus& status);

// The host platform interface: the callback table, interface handles, the host call sequence
// and the host commands.
//
// Lock order: g_CallbackTableLock is taken for writing while a callback is stored or cleared,
// and storing id 33 hands the function to the rating-function sink (the engine's, which gets
// and may create the module owner) while it is held. So the sink takes no lock that anybody
// holds while asking for g_CallbackTableLock: whatever guards the owner's creation is taken
// last and released before anything else is asked for, and the NFC module takes its base
// lock before g_CallbackTableLock, never after.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "common/PyrxHostRecords.h"
#include "common/PyrxTypes.h"
#include "common/WLStatus.h"

// The owning holder of a host interface handle; its deleter gives the handle back.
using PyrxInterfaceDeleter = void (*)(PyrxInterfaceData*);
using PyrxInterfacePtr = std::unique_ptr<PyrxInterfaceData, PyrxInterfaceDeleter>;

// The fields of a host call's ETW record, read from the command's input.
struct HostCallEtwFields {
    uint32_t a;
    uint32_t b;
    const wchar_t* text;    // null: none
};

class PYRXEngineHelper {
public:
    // Stores the host function registered under `id`; ids other than 4, 5, 6 and 33 are
    // accepted and ignored. Always 0x20000000.
    static WLStatus SetPYRXCallFnCallback(uint32_t id, void* function);
    // Clears the entry of `id`. Always 0x20000000.
    static WLStatus ResetPYRXCallFnCallback(uint32_t id);

    // A handle for (module, sub-module); empty when the host has none or is not registered.
    static PyrxInterfacePtr PYRXQueryInterface(uint32_t module, uint32_t subModule);
    // Gives a handle back through the release-interface function registered now.
    static void ReleaseInterfaceData(PyrxInterfaceData* handle);
    // The (count, time) counters of a command's timing scope.
    static std::pair<uint32_t, uint32_t> GetCommandPerfCounterIndex(uint32_t command);
    // One host call with its ETW record and timing scopes; the raw host status, or 0xE0FF0007
    // without a handle.
    static int32_t PYRXCallFunc(PyrxInterfaceData* handle, uint32_t command, void* input,
                                uint32_t inputSize, void* output, uint32_t* outputSize);
    // What PYRXCallFunc puts into the ETW record of `command` (read within `inputSize`).
    static HostCallEtwFields GetHostCallEtwFields(uint32_t command, const void* input,
                                                  uint32_t inputSize);

    // The host's result store.
    static WLStatus SetFscWlResult(const wchar_t* pwszFilePath, uint64_t entryCount,
                                   WhiteListResultEntry* pEntries);
    // `pEntryCount`: in, entries supplied; out on success, entries the host wrote (never more
    // than supplied).
    static WLStatus GetFscWlResult(const wchar_t* pwszFilePath, uint64_t* pEntryCount,
                                   WhiteListResultEntry* pEntries);
    static WLStatus ClearFscWlResult(const wchar_t* pwszFilePath, uint64_t entryCount,
                                     WhiteListResultEntry* pEntries);
    static WLStatus ClearAllFscWlResult(uint64_t entryCount, WhiteListResultEntry* pEntries);

    // Process queries on the caller's handle of (40002, 400021).
    // `imagePathChars`, when given, receives the length of the image path the host answered,
    // which may exceed what ProcInfo holds (259 characters).
    static WLStatus _QueryProcInfo(PyrxInterfaceData* handle, const ProcInfoQuery* query,
                                   ProcInfo* info, uint32_t* imagePathChars = nullptr);
    static WLStatus _QueryProcName(PyrxInterfaceData* handle, uint64_t processId, ProcInfo* info);

    static WLStatus QueryMaxSHA1Size(uint64_t* pMaxSize);
    // `pHostStatus` receives the raw host status whenever the host was asked.
    static WLStatus QuerySignInfoByPath(SignInfoQueryRequest* request, uint32_t* pHostStatus);
    static WLStatus QueryZPQPolicyForAFI(const AFIPolicyQuery* query, AFIPolicyAnswer* answer);
};

extern std::atomic<PyrxQueryInterfaceFn> g_pfnPyrxQueryInterface;
extern std::atomic<PyrxCallFuncFn> g_pfnPyrxCallFunc;
extern std::atomic<PyrxReleaseInterfaceFn> g_pfnPyrxReleaseInterface;

// Where the host's file-rating function (id 33) goes: the allowed-list engine installs its
// sink when it is loaded, and the sink stores the function in the NFC module of the module
// owner. Called with g_CallbackTableLock held for writing. Until a sink is installed, id 33
// is ignored like any other id.
using RatingFunctionSink = void (*)(KXRTERateFileFn function);
void SetRatingFunctionSink(RatingFunctionSink sink);

// The engine function table of the command interface: every engine operation is reached
// through one of its 43 slots. Slots 18, 25 and 34 stay empty.
#pragma once

#include <cstdint>
#include <string>

#include "common/WLStatus.h"
#include "engine/operations/kestrum.h"

// The number beside each member is its index, so the order of the members is part of the layout.
// With 8-byte pointers, slot 33 (GCL_GetIssuer) lies at byte 264. A member inserted anywhere but
// at the end moves those behind it.
struct WLEngineFunctionTable {
    static constexpr int kSlotCount = 43;

    WLStatus (*initEng)(WLSubModuleStatus* status, uint32_t needCheckCatalog);                   // 0
    WLStatus (*DeInitEng)(WLSubModuleStatus* status);                                            // 1
    // md5 is read-only here but sha1 is not const, so the caller has to pass sha1 memory that may
    // be written.
    WLStatus (*CheckFile)(const wchar_t* imagePath, const wchar_t* processName,
                          const uint8_t* md5, uint8_t* sha1, uint32_t option,
                          WLLegacyResult* result);                                               // 2
    WLStatus (*CheckFile_Ex)(WLCheckFileExParams* params);                                       // 3
    WLStatus (*DSVVerifyFile)(const DSVVerifyFileRequest* request,
                              DSVVerifyFileResult* result);                                      // 4
    // Starting this walk yields no handle and the next step takes none, so the arguments cannot
    // tell two walks apart; slots 37 and 38 have the same form.
    WLStatus (*DSVListIteratorInit)();                                                           // 5
    WLStatus (*DSVListIteratorFindNext)(DSVListIteratorEntry* entry);                            // 6
    WLStatus (*GetFileSizeLimitation)(uint64_t* bytes);                                          // 7
    WLStatus (*SetFileSizeLimitation)(uint64_t bytes);                                           // 8
    WLStatus (*UpdatePattern)(WLSubModuleStatus* status, uint32_t force);                        // 9
    WLStatus (*SetRootFolder)(const wchar_t* rootFolder);                                        // 10
    WLStatus (*SetModuleEnable)(uint32_t moduleId, uint32_t value);                              // 11
    WLStatus (*GetModuleEnable)(uint32_t moduleId, uint32_t* value);                             // 12
    WLStatus (*GetModuleInitFinished)(uint32_t moduleId, uint32_t* value);                       // 13
    WLStatus (*USL_UpdateNormalFolders)(const wchar_t* keyPath, const wchar_t* valueName);       // 14
    WLStatus (*USL_ReInit)();                                                                    // 15
    WLStatus (*USL_DumpToFiles)();                                                               // 16
    WLStatus (*GCL_LoadPattern)(const wchar_t* patternPath, uint32_t force,
                                uint32_t checkCatalog);                                          // 17
    // A placeholder of pointer size keeps the next member at 19; taking it out would move every
    // later slot down by one.
    void* reserved18;                                                                            // 18
    // The text comes back through a std::wstring, so both sides of these three slots need
    // compatible builds of the C++ library.
    WLStatus (*GCL_GetCurrentPatternVersionString)(std::wstring* text);                          // 19
    WLStatus (*GCL_GetOEMVUPatternVersionString)(std::wstring* text);                            // 20
    WLStatus (*GCL_GetOEMLocalPatternVersionString)(std::wstring* text);                         // 21
    WLStatus (*GCL_AddGoodCompany)(const wchar_t* company);                                      // 22
    WLStatus (*GCL_RemoveGoodCompany)(const wchar_t* company);                                   // 23
    WLStatus (*GCL_RemoveALLGoodCompany)();                                                      // 24
    void* reserved25;                                                                            // 25
    // The handle written here is what slots 28 and 27 take: create, increment as often as needed,
    // then destroy.
    WLStatus (*GCL_CreateGCLIterator)(uint64_t* handle);                                         // 26
    WLStatus (*GCL_DestroyGCLIterator)(uint64_t handle);                                         // 27
    WLStatus (*GCL_IncrementGCLIterator)(uint64_t handle, GCLIteratorEntry* entry);              // 28
    // One byte wide, unlike the uint32_t values of other setters: 256 would narrow to 0, so a
    // wider value has to be reduced to 0 or 1 before the call.
    WLStatus (*GCL_Set_Revocation_Check)(uint8_t on);                                            // 29
    WLStatus (*GCL_Get_Revocation_Check)(uint8_t* on);                                           // 30
    // Signed here but unsigned in the getter: -1 converted to the getter's type is 4294967295.
    WLStatus (*GCL_SetCacheSize)(int32_t size);                                                  // 31
    WLStatus (*GCL_GetCacheSize)(uint32_t* size);                                                // 32
    WLStatus (*GCL_GetIssuer)(const wchar_t* path, wchar_t* buffer, uint32_t* length);           // 33
    void* reserved34;                                                                            // 34
    WLStatus (*GCL_GetRegLoadPatternConfig)(uint32_t* value);                                    // 35
    WLStatus (*GCL_SetRegLoadPatternConfig)(uint32_t value);                                     // 36
    WLStatus (*EFL_IteratorInit)();                                                              // 37
    WLStatus (*EFL_IteratorFindNext)(EFLIteratorEntry* entry);                                   // 38
    WLStatus (*CheckEFL)(const wchar_t* path, uint32_t* verdict);                                // 39
    // The function travels as a bare void pointer, so the compiler cannot check its signature
    // against the id.
    WLStatus (*SetPYRXCallFnCallback)(uint32_t id, void* function);                              // 40
    WLStatus (*ResetPYRXCallFnCallback)(uint32_t id);                                            // 41
    WLStatus (*SetNeedCheckCatalog)(uint32_t value);                                             // 42
};

// Catches a slot added or removed without a change to kSlotCount: with 8-byte pointers, 43 slots
// make 344 bytes. Two slots that changed places go unnoticed.
static_assert(sizeof(WLEngineFunctionTable) == WLEngineFunctionTable::kSlotCount * sizeof(void*),
              "one pointer per slot");

// Fills the 40 slots of the engine operations.
void FillEngineFunctionTable(WLEngineFunctionTable& table);

// The engine operations behind the slots of the engine function table.
#pragma once

#include <cstdint>
#include <string>

#include "common/WLStatus.h"
#include "engine/operations/WLSubModuleStatus.h"

// The caller layouts of the check, iterator and signature commands.
struct WLLegacyResult;
// Declared without their members, which is enough for the pointers below; code that fills or reads
// one needs the full definition.
struct WLCheckFileExParams;
struct DSVVerifyFileRequest;
struct DSVVerifyFileResult;
struct DSVListIteratorEntry;
struct GCLIteratorEntry;
struct EFLIteratorEntry;

// `status` may be null. kSuccess does not prove that all modules run, since only NFC and GCL
// failures are returned.
WLStatus KXWLIST_initEng(WLSubModuleStatus* status, uint32_t needCheckCatalog);
// Waits for operations on other threads that still hold the owner, then destroys it. Settings kept
// in the owner go with it, and the next operation that acquires one starts with a fresh owner.
WLStatus KXWLIST_DeInitEng(WLSubModuleStatus* status);
WLStatus KXWLIST_CheckFile(const wchar_t* imagePath, const wchar_t* processName,
                           const uint8_t* md5, uint8_t* sha1, uint32_t option,
                           WLLegacyResult* result);
WLStatus KXWLIST_CheckFile_Ex(WLCheckFileExParams* params);
WLStatus KXWLIST_DSVVerifyFile(const DSVVerifyFileRequest* request, DSVVerifyFileResult* result);
WLStatus KXWLIST_DSVListIteratorInit();
WLStatus KXWLIST_DSVListIteratorFindNext(DSVListIteratorEntry* entry);
// Needs a started GCL, else kGCLNotInitialised; `status` may be null and `force` is passed on to
// the pattern loader.
WLStatus KXWLIST_UpdatePattern(WLSubModuleStatus* status, uint32_t force);
WLStatus KXWLIST_SetRootFolder(const wchar_t* rootFolder);
WLStatus KXWLIST_SetModuleEnable(uint32_t moduleId, uint32_t value);
WLStatus KXWLIST_GetModuleEnable(uint32_t moduleId, uint32_t* value);
WLStatus KXWLIST_GetModuleInitFinished(uint32_t moduleId, uint32_t* value);
WLStatus KXWLIST_USL_UpdateNormalFolders(const wchar_t* keyPath, const wchar_t* valueName);
WLStatus KXWLIST_USL_ReInit();
WLStatus KXWLIST_USL_DumpToFiles();
WLStatus KXWLIST_GCL_LoadPattern(const wchar_t* patternPath, uint32_t force, uint32_t checkCatalog);
WLStatus KXWLIST_GCL_GetCurrentPatternVersionString(std::wstring* text);
WLStatus KXWLIST_GCL_GetOEMVUPatternVersionString(std::wstring* text);
WLStatus KXWLIST_GCL_GetOEMLocalPatternVersionString(std::wstring* text);
WLStatus KXWLIST_GCL_AddGoodCompany(const wchar_t* company);
WLStatus KXWLIST_GCL_RemoveGoodCompany(const wchar_t* company);
WLStatus KXWLIST_GCL_RemoveALLGoodCompany();
// This build answers 0xE0210001 here and leaves `handle` unwritten, so check the status before
// using the output. The same holds for the entry, size, issuer and other outputs of the
// neighbouring unavailable operations.
WLStatus KXWLIST_GCL_CreateGCLIterator(uint64_t* handle);
WLStatus KXWLIST_GCL_DestroyGCLIterator(uint64_t handle);
WLStatus KXWLIST_GCL_IncrementGCLIterator(uint64_t handle, GCLIteratorEntry* entry);
WLStatus KXWLIST_GCL_Set_Revocation_Check(uint8_t on);
WLStatus KXWLIST_GCL_Get_Revocation_Check(uint8_t* on);
WLStatus KXWLIST_GCL_SetCacheSize(int32_t size);
WLStatus KXWLIST_GCL_GetCacheSize(uint32_t* size);
WLStatus KXWLIST_GCL_GetIssuer(const wchar_t* path, wchar_t* buffer, uint32_t* length);
WLStatus KXWLIST_GCL_GetRegLoadPatternConfig(uint32_t* value);
WLStatus KXWLIST_GCL_SetRegLoadPatternConfig(uint32_t value);
WLStatus KXWLIST_EFL_IteratorInit();
WLStatus KXWLIST_EFL_IteratorFindNext(EFLIteratorEntry* entry);
WLStatus KXWLIST_CheckEFL(const wchar_t* path, uint32_t* verdict);
WLStatus KXWLIST_SetNeedCheckCatalog(uint32_t value);

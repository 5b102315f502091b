/*
 * Binds the engine operations to the members of the table, so that they can be called through
 * function pointers. The whole table is cleared and then set by member name, so the order of the
 * assignments does not matter. Most targets are KXWLIST_ functions; the file size limit and the
 * PYRX callback slots point elsewhere. No operation is called while filling.
 */
#include "engine/api/WLEngineFunctionTable.h"

#include <cstring>

#include "common/PYRXEngineHelper.h"
#include "engine/operations/SignatureInterface.h"
#include "engine/operations/kestrum.h"

void FillEngineFunctionTable(WLEngineFunctionTable& table) {
    // Leaves null in the reserved slots, and in a slot whose assignment was forgotten. Slots are
    // null until set again below, so the table must not be refilled while another thread calls
    // through it.
    std::memset(&table, 0, sizeof(table));
    table.initEng = KXWLIST_initEng;
    table.DeInitEng = KXWLIST_DeInitEng;
    table.CheckFile = KXWLIST_CheckFile;
    table.CheckFile_Ex = KXWLIST_CheckFile_Ex;
    table.DSVVerifyFile = KXWLIST_DSVVerifyFile;
    table.DSVListIteratorInit = KXWLIST_DSVListIteratorInit;
    table.DSVListIteratorFindNext = KXWLIST_DSVListIteratorFindNext;
    table.GetFileSizeLimitation = KXDSV_GetFileSizeLimitation;
    table.SetFileSizeLimitation = KXDSV_SetFileSizeLimitation;
    table.UpdatePattern = KXWLIST_UpdatePattern;
    table.SetRootFolder = KXWLIST_SetRootFolder;
    table.SetModuleEnable = KXWLIST_SetModuleEnable;
    table.GetModuleEnable = KXWLIST_GetModuleEnable;
    table.GetModuleInitFinished = KXWLIST_GetModuleInitFinished;
    table.USL_UpdateNormalFolders = KXWLIST_USL_UpdateNormalFolders;
    table.USL_ReInit = KXWLIST_USL_ReInit;
    table.USL_DumpToFiles = KXWLIST_USL_DumpToFiles;
    table.GCL_LoadPattern = KXWLIST_GCL_LoadPattern;
    table.GCL_GetCurrentPatternVersionString = KXWLIST_GCL_GetCurrentPatternVersionString;
    table.GCL_GetOEMVUPatternVersionString = KXWLIST_GCL_GetOEMVUPatternVersionString;
    table.GCL_GetOEMLocalPatternVersionString = KXWLIST_GCL_GetOEMLocalPatternVersionString;
    // Adding and removing share one signature, so the compiler would not notice if these two were
    // swapped.
    table.GCL_AddGoodCompany = KXWLIST_GCL_AddGoodCompany;
    table.GCL_RemoveGoodCompany = KXWLIST_GCL_RemoveGoodCompany;
    table.GCL_RemoveALLGoodCompany = KXWLIST_GCL_RemoveALLGoodCompany;
    table.GCL_CreateGCLIterator = KXWLIST_GCL_CreateGCLIterator;
    table.GCL_DestroyGCLIterator = KXWLIST_GCL_DestroyGCLIterator;
    table.GCL_IncrementGCLIterator = KXWLIST_GCL_IncrementGCLIterator;
    table.GCL_Set_Revocation_Check = KXWLIST_GCL_Set_Revocation_Check;
    table.GCL_Get_Revocation_Check = KXWLIST_GCL_Get_Revocation_Check;
    table.GCL_SetCacheSize = KXWLIST_GCL_SetCacheSize;
    table.GCL_GetCacheSize = KXWLIST_GCL_GetCacheSize;
    table.GCL_GetIssuer = KXWLIST_GCL_GetIssuer;
    table.GCL_GetRegLoadPatternConfig = KXWLIST_GCL_GetRegLoadPatternConfig;
    table.GCL_SetRegLoadPatternConfig = KXWLIST_GCL_SetRegLoadPatternConfig;
    table.EFL_IteratorInit = KXWLIST_EFL_IteratorInit;
    table.EFL_IteratorFindNext = KXWLIST_EFL_IteratorFindNext;
    table.CheckEFL = KXWLIST_CheckEFL;
    table.SetPYRXCallFnCallback = PYRXEngineHelper::SetPYRXCallFnCallback;
    table.ResetPYRXCallFnCallback = PYRXEngineHelper::ResetPYRXCallFnCallback;
    table.SetNeedCheckCatalog = KXWLIST_SetNeedCheckCatalog;
}

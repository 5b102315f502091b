// The process-wide objects of the module, defined in one translation unit so that they are
// built in this order at load and destroyed in the reverse order at unload:
//   1. the callback-table lock g_CallbackTableLock,
//   2. the two catalog base names,
//   3. the Windows version,
//   4. the debug log writer,
//   5. the wintrust.dll loader,
//   6. the four performance-counter objects.
#include "common/DebugLogFileWriter.h"
#include "common/RecursiveRWLock.h"
#include "common/WLPerfMgr.h"
#include "common/catalog/CatalogBaseNames.h"
#include "common/catalog/WintrustCatalogApi2.h"

// 1.
RecursiveRWLock g_CallbackTableLock;

// 2.
const std::wstring g_strCatalogName = L"KX_QRN_KESTRUM.cat";
const std::wstring g_strUpdateCatalogName = L"KX_QRN_KESTRUM_U.cat";

// 3: the Windows version goes here.

// 4.
DebugLogFileWriter g_DebugLogFileWriter;

// 5.
WintrustCatalogApi2 g_WintrustCatalogApi2;

// 6.
WLPerfMgr g_WLPerfTime(L"WLPerfTime", kWLPerfTimeGuid, kWLPerfTimeCounters);
WLPerfMgr g_WLPerfEntry(L"WLPerfEntry", kWLPerfEntryGuid, kWLPerfEntryCounters);
WLPerfMgr g_QuarnTime(L"QuarnTime", kQuarnTimeGuid, kQuarnTimeCounters);
WLPerfMgr g_QuarnEntry(L"QuarnEntry", kQuarnEntryGuid, kQuarnEntryCounters);

// Engine operations whose modules this build does not carry yet. Each one answers
// 0xE0210001 and says so in the log; none of them touches its arguments.
#include "common/Log.h"
#include "engine/operations/kestrum.h"
#include "engine/operations/kestrumInternalFunc.h"

namespace {

// Gives the unavailable operations one answer. `operation` serves twice, as the name the line is
// logged under and as the text after "EXP_", so the log tells which entry was called.
WLStatus NotAvailable(const wchar_t* operation) {
    KX_LOG_AS(operation, 20, L"EXP_%ws is not available in this build", operation);
    return wlstatus::kEngineFailure;
}

}  // namespace

// `#name` turns the function name into a string and `L##` makes it wide: KXWLIST_GCL_SetCacheSize
// logs "EXP_KXWLIST_GCL_SetCacheSize is not available in this build". `params` keeps its own
// parentheses, which lets a list with commas pass as one macro argument.
#define KX_UNAVAILABLE(name, params) \
    WLStatus name params { return NotAvailable(L## #name); }

KX_UNAVAILABLE(KXWLIST_CheckFile, (const wchar_t*, const wchar_t*, const uint8_t*, const uint8_t*,
                                   uint32_t, WLLegacyResult*))
KX_UNAVAILABLE(KXWLIST_GCL_AddGoodCompany, (const wchar_t*))
KX_UNAVAILABLE(KXWLIST_GCL_RemoveGoodCompany, (const wchar_t*))
KX_UNAVAILABLE(KXWLIST_GCL_RemoveALLGoodCompany, ())
KX_UNAVAILABLE(KXWLIST_GCL_CreateGCLIterator, (uint64_t*))
KX_UNAVAILABLE(KXWLIST_GCL_DestroyGCLIterator, (uint64_t))
KX_UNAVAILABLE(KXWLIST_GCL_IncrementGCLIterator, (uint64_t, GCLIteratorEntry*))
KX_UNAVAILABLE(KXWLIST_GCL_Set_Revocation_Check, (uint8_t))
KX_UNAVAILABLE(KXWLIST_GCL_Get_Revocation_Check, (uint8_t*))
KX_UNAVAILABLE(KXWLIST_GCL_SetCacheSize, (int32_t))
KX_UNAVAILABLE(KXWLIST_GCL_GetCacheSize, (uint32_t*))
KX_UNAVAILABLE(KXWLIST_GCL_GetIssuer, (const wchar_t*, wchar_t*, uint32_t*))
KX_UNAVAILABLE(KXWLIST_GCL_GetRegLoadPatternConfig, (uint32_t*))
KX_UNAVAILABLE(KXWLIST_GCL_SetRegLoadPatternConfig, (uint32_t))

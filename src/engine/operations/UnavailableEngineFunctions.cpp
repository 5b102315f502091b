// Engine operations whose modules this build does not carry yet. Each one answers
// 0xE0210001 and says so in the log; none of them touches its arguments.
#include "common/Log.h"
#include "engine/operations/kestrum.h"
#include "engine/operations/kestrumInternalFunc.h"

namespace {

WLStatus NotAvailable(const wchar_t* operation) {
    KX_LOG_AS(operation, 20, L"EXP_%ws is not available in this build", operation);
    return wlstatus::kEngineFailure;
}

}  // namespace

#define KX_UNAVAILABLE(name, params) \
    WLStatus name params { return NotAvailable(L## #name); }

KX_UNAVAILABLE(KXWLIST_GCL_LoadPattern, (const wchar_t*, uint32_t, uint32_t))

// Engine slots 19 to 21: the version texts of the three good-company patterns, as the module
// keeps them (empty before GCL's first start, "0" until a pattern of that kind loaded). They
// work whether or not GCL is initialised; each text is copied whole under the module's version
// lock, so a pattern run that sets it meanwhile is seen before or after, never half.
#include "engine/operations/kestrum.h"
#include "engine/owner/CWListModules.h"

namespace {

WLStatus CopyVersionText(GCLClass::PatternSlot slot, std::wstring* text) {
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    if (text != nullptr) {
        *text = owner->m_GCL.PatternVersionText(slot);
    }
    return wlstatus::kSuccess;
}

}  // namespace

WLStatus KXWLIST_GCL_GetCurrentPatternVersionString(std::wstring* text) {
    return CopyVersionText(GCLClass::PatternSlot::Global, text);
}

WLStatus KXWLIST_GCL_GetOEMVUPatternVersionString(std::wstring* text) {
    return CopyVersionText(GCLClass::PatternSlot::OEMVU, text);
}

WLStatus KXWLIST_GCL_GetOEMLocalPatternVersionString(std::wstring* text) {
    return CopyVersionText(GCLClass::PatternSlot::OEMLocal, text);
}

// The module switches and the catalog-check switch of pattern loading.
#include "common/Log.h"
#include "engine/operations/kestrum.h"
#include "engine/owner/CWListModules.h"

namespace {

// The switch that a module number names; null for a number without one.
std::atomic<uint32_t>* ModuleSwitch(CWListModules& owner, uint32_t moduleId) {
    // The pointers lead into the owner, so they are valid only while the caller holds its
    // OwnerRef. DSV's switch sits in m_GCL beside GCL's own, and the two are set independently.
    switch (moduleId) {
    case kModuleNFC: return &owner.m_NFC.enabled;
    case kModuleGCL: return &owner.m_GCL.enabled;
    case kModuleWFP: return &owner.m_WFP.enabled;
    case kModuleRCL: return &owner.m_RCL.enabled;
    case kModuleUSL: return &owner.m_USL.enabled;
    case kModuleDSV: return &owner.m_GCL.dsvEnabled;
    case kModuleAFI: return &owner.m_AFI.enabled;
    default: return nullptr;
    }
}

// The line that a stored switch is logged with, by module number.
const wchar_t* SetLine(uint32_t moduleId) {
    switch (moduleId) {
    case kModuleNFC: return L"set KXRTE %d";
    case kModuleGCL: return L"set GCL %d";
    case kModuleWFP: return L"set WFP %d";
    case kModuleRCL: return L"set RCL %d";
    case kModuleUSL: return L"set USL %d";
    case kModuleDSV: return L"set DSV %d";
    // The default stands for AFI: KXWLIST_SetModuleEnable comes here only with a number that
    // ModuleSwitch accepted, and AFI is the one such number without a case above. A new switch
    // needs a case in both functions.
    default: return L"set AFI %d";
    }
}

}  // namespace

WLStatus KXWLIST_SetModuleEnable(uint32_t moduleId, uint32_t value) {
    KX_LOG(40, L"start KXWLIST_SetModuleEnable");
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    std::atomic<uint32_t>* field = ModuleSwitch(*owner, moduleId);
    if (field == nullptr) {
        return wlstatus::kEngineFailure;
    }
    // The value is stored as given, not reduced to 0 or 1: a 5 set for GCL reads back as 5, but a
    // 5 set for DSV reads back as 0.
    field->store(value);
    KX_LOG(40, SetLine(moduleId), value);
    return wlstatus::kSuccess;
}

WLStatus KXWLIST_GetModuleEnable(uint32_t moduleId, uint32_t* value) {
    KX_LOG(40, L"start KXWLIST_GetModuleEnable");
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    std::atomic<uint32_t>* field = ModuleSwitch(*owner, moduleId);
    if (field == nullptr || value == nullptr) {
        return wlstatus::kEngineFailure;
    }
    // Loaded once, so that the answer and the USL log line agree even when another thread stores a
    // new value meanwhile.
    const uint32_t stored = field->load();
    // DSV counts as on only when its switch holds exactly 1.
    *value = (moduleId == kModuleDSV) ? (stored == 1 ? 1 : 0) : stored;
    if (moduleId == kModuleUSL) {
        KX_LOG(40, L"get USL %d", stored);
    }
    return wlstatus::kSuccess;
}

WLStatus KXWLIST_GetModuleInitFinished(uint32_t moduleId, uint32_t* value) {
    KX_LOG(40, L"start KXWLIST_GetModuleInitFinished");
    // Only USL reports its readiness here; another module number is an error rather than an answer
    // of 0. The arguments are tested before the owner is acquired, so a wrong call does not touch
    // it.
    if (moduleId != kModuleUSL || value == nullptr) {
        return wlstatus::kEngineFailure;
    }
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    *value = owner->m_USL.IsReady() ? 1 : 0;
    return wlstatus::kSuccess;
}

WLStatus KXWLIST_SetNeedCheckCatalog(uint32_t value) {
    OwnerRef owner = CWListModules::Acquire();
    if (!owner) {
        return wlstatus::kOutOfMemory;
    }
    // Unlike the module switches, this one is reduced to 0 or 1: a 7 is stored as 1.
    owner->bNeedCheckCatalog = value != 0 ? 1 : 0;
    return wlstatus::kSuccess;
}

/*
 * Wraps thread impersonation in a scope object and runs a callback inside that scope.
 */
#include "engine/api/ProcessImpersonation.h"

#include <utility>

#include "common/CommonUtility.h"
#include "common/Log.h"

ScopedProcessImpersonation::ScopedProcessImpersonation(uint32_t processId)
    : m_active(ImpersonateAsProcess(processId) != FALSE) {}

ScopedProcessImpersonation::~ScopedProcessImpersonation() {
    if (m_active && !Revert()) {
        KX_LOG_AS(L"ImpersonateAsProcessWithCallback", 20, L"RevertToSelf() failed");
    }
}

BOOL ScopedProcessImpersonation::Revert() {
    if (!m_active) {
        return TRUE;
    }
    // Cleared before the call, so a failed revert is not tried again by the destructor.
    m_active = false;
    return RevertToSelf();
}

BOOL ImpersonateAsProcessWithCallback(uint32_t processId, std::function<void()> function) {
    // Declared before the scope object and so destroyed after it, once the revert has been tried.
    const std::function<void()> run = std::move(function);
    ScopedProcessImpersonation impersonation(processId);
    if (!impersonation.Active()) {
        return FALSE;
    }
    run();
    return TRUE;
}

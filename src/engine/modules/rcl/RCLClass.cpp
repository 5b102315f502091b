#include "engine/modules/rcl/RCLClass.h"

WLStatus RCLClass::deinitialize() {
    CriticalSectionGuard guard(baseLock);
    if (!IsInitialised()) {
        return wlstatus::kEngineFailure;
    }
    ClearResourceCompanies();
    initialised = 0;
    return wlstatus::kSuccess;
}

bool RCLClass::AddResourceCompany(const std::wstring& name, uint32_t value) {
    CriticalSectionGuard guard(m_listLock);
    return m_resourceCompanies.emplace(name, value).second;
}

void RCLClass::ClearResourceCompanies() {
    CriticalSectionGuard guard(m_listLock);
    m_resourceCompanies.clear();
}

std::size_t RCLClass::ResourceCompanyCount() const {
    CriticalSectionGuard guard(m_listLock);
    return m_resourceCompanies.size();
}

void RCLClass::SwapResourceCompanies(ResourceCompanyMap& companies) {
    CriticalSectionGuard guard(m_listLock);
    m_resourceCompanies.swap(companies);
}

ResourceCompanyMap RCLClass::CopyResourceCompanies() const {
    CriticalSectionGuard guard(m_listLock);
    return m_resourceCompanies;
}

// The resource-company module.
//
// Locks: the base lock serialises init and deinitialize; the resource-company map is guarded
// by the good-company list lock of GCL, which the module is given at construction and which
// lives as long as GCL (so as long as this module inside the owner).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "common/CriticalSection.h"
#include "engine/modules/WLBasicPlugIn.h"

// The resource-company list: company name (exact, case-sensitive) to the category of the
// pattern file that listed it.
using ResourceCompanyMap = std::map<std::wstring, uint32_t>;

class RCLClass : public WLBasicPlugIn {
public:
    explicit RCLClass(CriticalSection& listLock) : m_listLock(listLock) {}

    // Empties the resource-company map and stops the module: 0x20000000, or 0xE0210001 when
    // not started.
    WLStatus deinitialize();

    // The map, for the pattern manager. Adding never replaces an entry that is there; each
    // takes the list lock (re-entrant: a holder may call them).
    bool AddResourceCompany(const std::wstring& name, uint32_t value);
    void ClearResourceCompanies();
    std::size_t ResourceCompanyCount() const;
    // A pattern run's swap: under the list lock `companies` takes the map's place and the
    // former map comes back in it, to be freed by the caller once the lock is left.
    void SwapResourceCompanies(ResourceCompanyMap& companies);
    ResourceCompanyMap CopyResourceCompanies() const;

private:
    CriticalSection& m_listLock;
    std::map<std::wstring, uint32_t> m_resourceCompanies;   // guarded by m_listLock
};

// The RCL module: trusts a file whose version resource names a company of the resource-company
// list (filled by the pattern manager).
//
// Locks: the base lock serialises init and deinitialize; the resource-company map is guarded
// by the good-company list lock of GCL, which the module is given at construction and which
// lives as long as GCL (so as long as this module inside the owner).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "common/CriticalSection.h"
#include "common/RecursiveRWLock.h"
#include "common/ScopedSeam.h"
#include "common/UniqueHandle.h"
#include "engine/modules/WLBasicPlugIn.h"

// One language and code page of a version resource's string tables.
struct LangCodePage {
    uint16_t language;
    uint16_t codePage;
};
static_assert(sizeof(LangCodePage) == 4, "a translation entry of a version resource");

// A version resource read into memory, with the query function that walks it.
struct VersionBlock {
    using QueryFn = BOOL(WINAPI*)(LPCVOID block, LPCWSTR subBlock, LPVOID* value, PUINT length);
    const uint8_t* data;
    std::size_t size;
    QueryFn query;
};

// The resource-company list: company name (exact, case-sensitive) to the category of the
// pattern file that listed it.
using ResourceCompanyMap = std::map<std::wstring, uint32_t>;

class RCLClass : public WLBasicPlugIn {
public:
    // QueryCompanyName's answers.
    static constexpr uint32_t kCompanyMatched = 0;
    static constexpr uint32_t kNoCompanyMatched = 1;
    static constexpr uint32_t kFormatFailed = 2;
    // Tried when the file's own translations give no match: (0x0409, 0x04E4), (0x0409, 0x04B0).
    static const LangCodePage kBuiltInTranslations[2];

    explicit RCLClass(RecursiveRWLock& listLock) : m_listLock(listLock) {}

    // Loads version.dll from the system folder (once) and starts the module. Always
    // 0x20000000: without the library no file has a readable version resource.
    WLStatus init() override;
    // Empties the resource-company map, lets the library go and stops the module: 0x20000000,
    // or 0xE0210001 when not started.
    WLStatus deinitialize();

    // 1 when a CompanyName of the file's version resource is on the resource-company map
    // (exact, case-sensitive), else 0.
    uint32_t checkResourceName(const wchar_t* path);
    // Looks up the CompanyName of each language and code page in `block`, in order: 0 matched,
    // 1 none of them, 2 the sub-block name could not be formatted.
    uint32_t QueryCompanyName(const VersionBlock& block, const LangCodePage* pairs,
                              std::size_t count);

    // The map, for the pattern manager. Adding never replaces an entry that is there; each
    // takes the list lock (re-entrant: a holder may call them), the look-ups shared.
    bool AddResourceCompany(const std::wstring& name, uint32_t value);
    void ClearResourceCompanies();
    std::size_t ResourceCompanyCount() const;
    // A pattern run's swap: under the list lock `companies` takes the map's place and the
    // former map comes back in it, to be freed by the caller once the lock is left.
    void SwapResourceCompanies(ResourceCompanyMap& companies);
    ResourceCompanyMap CopyResourceCompanies() const;

    // The library's extended entry points were found (else the plain ones serve).
    bool UsesExtendedVersionFunctions() const { return m_pfnGetSizeEx.load() != nullptr; }
    // The version.dll the started module took its functions from; null while it holds none.
    // Read it only while the module neither starts nor stops.
    HMODULE VersionLibrary() const { return m_versionLibrary.Get(); }

    // For tests: stands in for the VerQueryValueW that the started module took from version.dll,
    // for the stand-in's scope.
    class ScopedVersionQuery {
    public:
        ScopedVersionQuery(RCLClass& rcl, VersionBlock::QueryFn query)
            : m_seam(rcl.m_pfnQueryValue, query) {}

    private:
        ScopedSeam<std::atomic<VersionBlock::QueryFn>> m_seam;
    };

private:
    using GetSizeExFn = DWORD(WINAPI*)(DWORD flags, LPCWSTR path, LPDWORD handle);
    using GetInfoExFn = BOOL(WINAPI*)(DWORD flags, LPCWSTR path, DWORD handle, DWORD size,
                                      LPVOID data);
    using GetSizeFn = DWORD(WINAPI*)(LPCWSTR path, LPDWORD handle);
    using GetInfoFn = BOOL(WINAPI*)(LPCWSTR path, DWORD handle, DWORD size, LPVOID data);

    // Called with the base lock held.
    void LoadVersionLibraryLocked();
    void ForgetVersionLibraryLocked();
    bool IsListedCompany(const std::wstring& name) const;

    RecursiveRWLock& m_listLock;   // the good-company list lock: look-ups shared, changes alone
    ResourceCompanyMap m_resourceCompanies;   // guarded by m_listLock

    // version.dll of the system folder and the entry points taken from it; null while it is
    // not loaded. Written under the base lock.
    UniqueModule m_versionLibrary;
    std::atomic<GetSizeExFn> m_pfnGetSizeEx{nullptr};
    std::atomic<GetInfoExFn> m_pfnGetInfoEx{nullptr};
    std::atomic<GetSizeFn> m_pfnGetSize{nullptr};
    std::atomic<GetInfoFn> m_pfnGetInfo{nullptr};
    std::atomic<VersionBlock::QueryFn> m_pfnQueryValue{nullptr};
};

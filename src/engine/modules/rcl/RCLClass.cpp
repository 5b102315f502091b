/*
 * Decides whether a file's version resource names a listed company. Starting the module takes the
 * version functions from the system's version.dll into atomic slots; a check reads those slots,
 * loads the file's resource into a buffer and looks up its CompanyName strings, first under the
 * file's own translations and then under two built-in ones. The slots and the library change under
 * the base lock, the company map under the list lock, and stopping takes the list lock inside the
 * base lock. When the library could not be loaded, the module still starts and each check answers
 * 0.
 */
#include "engine/modules/rcl/RCLClass.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <vector>

#include "common/Log.h"
#include "common/WideFormat.h"

// Formatted as sub-block names these give 040904e4 and then 040904b0, tried in that order.
const LangCodePage RCLClass::kBuiltInTranslations[2] = {{0x0409, 0x04E4}, {0x0409, 0x04B0}};

namespace {

constexpr DWORD kPrefetchedData = 4;        // FILE_VER_GET_PREFETCHED
// The formatted CompanyName sub-block takes 36 characters and its terminator, since a 16-bit value
// never needs more than four hex digits.
constexpr std::size_t kSubBlockChars = 50;
constexpr wchar_t kTranslationSubBlock[] = L"\\VarFileInfo\\Translation";

// A missing export comes back as null. The compiler cannot check Fn against the real export, so
// each alias must match its signature and calling convention.
template <typename Fn>
Fn Resolve(HMODULE library, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// The bytes of a queried value that lie inside the block: 0 when the value is missing or
// points outside it. The length the query reports is not trusted beyond the block's end.
std::size_t BytesInside(const VersionBlock& block, const void* value, std::size_t length) {
    const auto* at = static_cast<const uint8_t*>(value);
    if (at == nullptr || at < block.data || at >= block.data + block.size) {
        return 0;
    }
    // With a block of 100 bytes and a value at offset 90, a reported length of 40 is cut to 10.
    const std::size_t available = static_cast<std::size_t>(block.data + block.size - at);
    return length < available ? length : available;
}

// The file's own translations; empty when the resource has none (or none inside the block).
std::vector<LangCodePage> ReadTranslations(const VersionBlock& block, bool& found) {
    std::vector<LangCodePage> pairs;
    void* value = nullptr;
    UINT length = 0;
    found = false;
    if (!block.query(block.data, kTranslationSubBlock, &value, &length) || length == 0) {
        return pairs;
    }
    const std::size_t bytes = BytesInside(block, value, length);
    if (bytes == 0) {
        return pairs;
    }
    found = true;
    // An incomplete last pair is dropped: 10 bytes give two pairs. Fewer than 4 bytes give an
    // empty list with `found` still true, which the caller treats as no match and goes on to the
    // built-in pairs.
    pairs.resize(bytes / sizeof(LangCodePage));
    if (!pairs.empty()) {
        std::memcpy(pairs.data(), value, pairs.size() * sizeof(LangCodePage));
    }
    return pairs;
}

}  // namespace

WLStatus RCLClass::init() {
    CriticalSectionGuard guard(baseLock);
    if (!IsInitialised()) {
        if (!m_versionLibrary) {
            LoadVersionLibraryLocked();
        }
        // Set even when loading failed, so a further init does not retry the load until
        // deinitialize has run.
        initialised = 1;
    }
    return wlstatus::kSuccess;
}

void RCLClass::LoadVersionLibraryLocked() {
    // From the system folder by its full path, never by the search order: a version.dll
    // beside the host program is not the system's.
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // On success the length excludes the terminator; for a buffer that is too small it is the size
    // needed, hence a value of MAX_PATH or more is a failure.
    if (length == 0 || length >= MAX_PATH) {
        KX_LOG(20, L"cannot read the system folder, gle=%u", GetLastError());
        return;
    }
    const std::wstring path = std::wstring(folder, length) + L"\\version.dll";
    UniqueModule library(LoadLibraryW(path.c_str()));
    if (!library) {
        KX_LOG(20, L"cannot load %s, gle=%u", path.c_str(), GetLastError());
        return;
    }
    auto sizeEx = Resolve<GetSizeExFn>(library.Get(), "GetFileVersionInfoSizeExW");
    auto infoEx = Resolve<GetInfoExFn>(library.Get(), "GetFileVersionInfoExW");
    // The extended functions are used as a pair or not at all: checkResourceName picks the size
    // call and the read call separately, and both must come from the same family.
    if (sizeEx == nullptr || infoEx == nullptr) {
        sizeEx = nullptr;
        infoEx = nullptr;
    }
    const auto size = Resolve<GetSizeFn>(library.Get(), "GetFileVersionInfoSizeW");
    const auto info = Resolve<GetInfoFn>(library.Get(), "GetFileVersionInfoW");
    const auto query = Resolve<VersionBlock::QueryFn>(library.Get(), "VerQueryValueW");
    const bool canRead = (sizeEx != nullptr || (size != nullptr && info != nullptr)) &&
                         query != nullptr;
    if (!canRead) {
        KX_LOG(20, L"%s lacks the version functions", path.c_str());
        return;
    }
    // The members are written only after the whole set has been accepted, so a failed load leaves
    // them all null.
    m_pfnGetSizeEx = sizeEx;
    m_pfnGetInfoEx = infoEx;
    m_pfnGetSize = size;
    m_pfnGetInfo = info;
    m_pfnQueryValue = query;
    m_versionLibrary = std::move(library);
}

void RCLClass::ForgetVersionLibraryLocked() {
    // The slots are emptied before the library is let go, so that they never hold addresses from a
    // module already released.
    m_pfnGetSizeEx = nullptr;
    m_pfnGetInfoEx = nullptr;
    m_pfnGetSize = nullptr;
    m_pfnGetInfo = nullptr;
    m_pfnQueryValue = nullptr;
    m_versionLibrary.Reset();
}

WLStatus RCLClass::deinitialize() {
    CriticalSectionGuard guard(baseLock);
    if (!IsInitialised()) {
        return wlstatus::kEngineFailure;
    }
    ClearResourceCompanies();
    ForgetVersionLibraryLocked();
    initialised = 0;
    return wlstatus::kSuccess;
}

uint32_t RCLClass::checkResourceName(const wchar_t* path) {
    const GetSizeExFn sizeEx = m_pfnGetSizeEx.load();
    const GetInfoExFn infoEx = m_pfnGetInfoEx.load();
    const GetSizeFn plainSize = m_pfnGetSize.load();
    const GetInfoFn plainInfo = m_pfnGetInfo.load();
    const VersionBlock::QueryFn query = m_pfnQueryValue.load();

    // Size 0 stands for every early failure: a null path, no library loaded, or a file whose
    // version size cannot be read.
    DWORD size = 0;
    if (path != nullptr && query != nullptr) {
        if (sizeEx != nullptr) {
            size = sizeEx(0, path, nullptr);
        } else if (plainSize != nullptr) {
            size = plainSize(path, nullptr);
        }
    }
    if (size == 0) {
        KX_LOG(40, L"RCL get file version size fail");
        return 0;
    }
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size]);
    if (!data) {
        KX_LOG(40, L"Insufficient memory");
        return 0;
    }
    // A nonzero size means one family was found, so when infoEx is null plainInfo is set.
    const BOOL read = infoEx != nullptr ? infoEx(kPrefetchedData, path, 0, size, data.get())
                                        : plainInfo(path, 0, size, data.get());
    if (!read) {
        KX_LOG(40, L"RCL get file version fail");
        KX_LOG(40, L"RCL Unmatched");
        return 0;
    }
    // The block only borrows the buffer, and queried values point into it, so `data` must outlive
    // both look-ups.
    const VersionBlock block{data.get(), size, query};

    bool ownFound = false;
    const std::vector<LangCodePage> own = ReadTranslations(block, ownFound);
    uint32_t answer = kNoCompanyMatched;
    // Only kNoCompanyMatched leads on to the built-in pairs; kFormatFailed from the file's own
    // pairs ends the check with 0.
    if (ownFound) {
        answer = QueryCompanyName(block, own.data(), own.size());
    } else {
        KX_LOG(40, L"[RCL info] File name:%s, RCL can not get translation info.", path);
    }
    // An own translation that names no listed company still leaves the built-in ones to try.
    if (!ownFound || answer == kNoCompanyMatched) {
        answer = QueryCompanyName(block, kBuiltInTranslations, 2);
    }
    if (answer == kCompanyMatched) {
        return 1;
    }
    KX_LOG(40, L"RCL no interesting company name");
    KX_LOG(40, L"RCL Unmatched");
    return 0;
}

uint32_t RCLClass::QueryCompanyName(const VersionBlock& block, const LangCodePage* pairs,
                                    std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        wchar_t subBlock[kSubBlockChars];
        if (kx::FormatWide(subBlock, kSubBlockChars, L"\\StringFileInfo\\%04x%04x\\CompanyName",
                           pairs[i].language, pairs[i].codePage) < 0) {
            KX_LOG(40, L"RCL StringCchPrintf fail");
            return kFormatFailed;
        }
        void* value = nullptr;
        UINT length = 0;
        // A translation without a CompanyName is no failure; the next pair is tried.
        if (!block.query(block.data, subBlock, &value, &length) || length == 0) {
            continue;
        }
        // The name is what the query's length gives, and no more than the block holds; a
        // value without its terminator ends there.
        const std::size_t chars = BytesInside(block, value, std::size_t{length} * sizeof(wchar_t)) /
                                  sizeof(wchar_t);
        const auto* text = static_cast<const wchar_t*>(value);
        const std::wstring name(text, wcsnlen(text, chars));
        if (IsListedCompany(name)) {
            KX_LOG(40, L"RCL matched");
            return kCompanyMatched;
        }
    }
    return kNoCompanyMatched;
}

bool RCLClass::IsListedCompany(const std::wstring& name) const {
    ReadLockGuard guard(m_listLock);
    return m_resourceCompanies.find(name) != m_resourceCompanies.end();
}

bool RCLClass::AddResourceCompany(const std::wstring& name, uint32_t value) {
    WriteLockGuard guard(m_listLock);
    // False means the name was already listed, and its earlier value stays.
    return m_resourceCompanies.emplace(name, value).second;
}

void RCLClass::ClearResourceCompanies() {
    WriteLockGuard guard(m_listLock);
    m_resourceCompanies.clear();
}

std::size_t RCLClass::ResourceCompanyCount() const {
    ReadLockGuard guard(m_listLock);
    return m_resourceCompanies.size();
}

void RCLClass::SwapResourceCompanies(ResourceCompanyMap& companies) {
    WriteLockGuard guard(m_listLock);
    // Exchanging the maps copies no entries, so the lock is held only briefly whatever their size.
    m_resourceCompanies.swap(companies);
}

ResourceCompanyMap RCLClass::CopyResourceCompanies() const {
    ReadLockGuard guard(m_listLock);
    // The copy is complete before the guard lets the lock go, so the caller gets a consistent
    // snapshot that later changes do not touch.
    return m_resourceCompanies;
}

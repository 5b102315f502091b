/*
 * Answers whether Windows File Protection covers a file by asking the system, and separately keeps
 * a bounded list of earlier answers. The two halves do not call each other: IsFileProtected
 * neither reads nor fills the list, so a caller that wants an answer remembered stores it with
 * updateCache. Additions and hits both go to the back of the list and trimming takes from the
 * front, so the order is that of last use.
 */
#include "engine/modules/wfp/CWLPlugInWFP.h"

#include <sfc.h>

#include <cstring>
#include <cwchar>
#include <iterator>

#include "common/Log.h"

std::atomic<SfcIsFileProtectedFn> g_pfnSfcIsFileProtected{&::SfcIsFileProtected};

namespace {

constexpr wchar_t kLongPathPrefix[] = L"\\\\?\\";
constexpr std::size_t kLongPathPrefixChars = 4;
constexpr std::size_t kItemPathChars = sizeof(WFPCacheItem::path) / sizeof(wchar_t);

}  // namespace

WLStatus CWLPlugInWFP::init() {
    CriticalSectionGuard guard(baseLock);
    // A repeated call finds the flag at 1 and changes nothing.
    if (initialised.load() != 1) {
        initialised = 1;
    }
    return wlstatus::kSuccess;
}

BOOL CWLPlugInWFP::IsFileProtected(const wchar_t* path) const {
    if (path == nullptr) {
        return FALSE;
    }
    const wchar_t* asked = path;
    // The system is asked without the prefix: "\\?\C:\a.dll" is asked as "C:\a.dll". The log line
    // below still shows the path as given.
    if (std::wcsncmp(path, kLongPathPrefix, kLongPathPrefixChars) == 0) {
        asked = path + kLongPathPrefixChars;
    }
    const BOOL isProtected = g_pfnSfcIsFileProtected.load(std::memory_order_acquire)(nullptr, asked);
    KX_LOG(40, L"[%s] query ::SfcIsFileProtected return [%d]", path, isProtected);
    return isProtected;
}

void CWLPlugInWFP::updateCache(const WFPCacheItem& item) {
    CriticalSectionGuard guard(m_cacheLock);
    updateCacheLocked(item);
}

void CWLPlugInWFP::updateCacheLocked(const WFPCacheItem& item) {
    // The copy is terminated within its field whether or not the caller's path was.
    WFPCacheItem copy;
    std::wcsncpy(copy.path, item.path, kItemPathChars - 1);
    copy.path[kItemPathChars - 1] = L'\0';
    std::memcpy(copy.sha1, item.sha1, sizeof(copy.sha1));
    copy.isProtected = item.isProtected;
    KX_LOG(40, L"Prepare add item [%s] in WFP cache", copy.path);
    // Trimming comes before the insertion: with 50 items held, 10 go and the new one makes 41, so
    // the list never grows past 50.
    if (m_cache.size() >= kCacheCapacity) {
        KX_LOG(40, L"Cache full, delete item out of WFP cache");
        auto end = m_cache.begin();
        std::advance(end, kCacheTrimCount);
        m_cache.erase(m_cache.begin(), end);
    }
    m_cache.push_back(copy);
    KX_LOG(40, L"After update cache, now have [%d] items in WFP cache",
           static_cast<int>(m_cache.size()));
}

bool CWLPlugInWFP::LookupCache(const wchar_t* path, const uint8_t* sha1, uint32_t* isProtected) {
    if (path == nullptr || sha1 == nullptr) {
        return false;
    }
    CriticalSectionGuard guard(m_cacheLock);
    for (auto item = m_cache.begin(); item != m_cache.end(); ++item) {
        if (std::memcmp(item->sha1, sha1, sizeof(item->sha1)) == 0 &&
            std::wcsncmp(item->path, path, kComparedPathChars) == 0) {
            // The hit becomes the newest: the last to be trimmed.
            m_cache.splice(m_cache.end(), m_cache, item);
            // The splice moved the node itself, so back() is now the hit. A caller that passes
            // null learns only that an answer exists.
            if (isProtected != nullptr) {
                *isProtected = m_cache.back().isProtected;
            }
            return true;
        }
    }
    return false;
}

std::size_t CWLPlugInWFP::CacheSize() const {
    CriticalSectionGuard guard(m_cacheLock);
    return m_cache.size();
}

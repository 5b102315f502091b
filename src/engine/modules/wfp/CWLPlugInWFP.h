// The WFP module: asks Windows File Protection whether it protects a file, and keeps a short
// list of recent answers for the legacy check.
//
// Locks: the base lock serialises init and de-initialisation; the cache lock guards the list
// of recent answers and is taken alone. The cache lock lives as long as the module, so a
// look-up that runs while the engine stops never meets a deleted lock.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>

#include "common/CriticalSection.h"
#include "engine/modules/WLBasicPlugIn.h"

// One remembered answer.
struct WFPCacheItem {
    wchar_t path[260];      // the path as the caller gave it, terminated
    uint8_t sha1[20];
    uint32_t isProtected;   // 1 protected, 0 not
};

// The system's SfcIsFileProtected. Reached through this pointer so that tests can stand in for
// the system (Wine answers FALSE for every path); set it only through a ScopedSeam.
using SfcIsFileProtectedFn = BOOL(WINAPI*)(HANDLE rpcHandle, LPCWSTR path);
extern std::atomic<SfcIsFileProtectedFn> g_pfnSfcIsFileProtected;

class CWLPlugInWFP : public WLBasicPlugIn {
public:
    // The cache holds at most 50 answers; adding to a full one first drops the 10 oldest, so
    // that trimming stays rare.
    static constexpr std::size_t kCacheCapacity = 50;
    static constexpr std::size_t kCacheTrimCount = 10;
    // A look-up compares at most this many characters of the path.
    static constexpr std::size_t kComparedPathChars = 256;

    // Always 0x20000000.
    WLStatus init() override;

    // Non-zero when Windows File Protection protects the file. Asks the system directly (after
    // an exact "\\?\" prefix); needs no initialisation and keeps nothing.
    BOOL IsFileProtected(const wchar_t* path) const;

    // Adds a copy of `item` as the newest answer.
    void updateCache(const WFPCacheItem& item);
    // The remembered answer for the path (over its first 256 characters, case-sensitive) and
    // digest, which becomes the newest; false (and `isProtected` untouched) when there is none.
    bool LookupCache(const wchar_t* path, const uint8_t* sha1, uint32_t* isProtected);
    std::size_t CacheSize() const;

private:
    // Called with m_cacheLock held.
    void updateCacheLocked(const WFPCacheItem& item);

    mutable CriticalSection m_cacheLock;
    std::list<WFPCacheItem> m_cache;   // oldest first
};

/*
 * Manages pattern handles, each owning one extractor, and records the live ones in a locked
 * registry. Opening allocates both, registers the handle and loads the file; parsing, validating
 * and freeing first look the pointer up in that registry, so a stale or foreign pointer is refused
 * without being dereferenced. Parsing reads the header before the XML elements.
 */
#include "pattern/PatternHandle.h"

#include <new>
#include <set>

#include "common/CriticalSection.h"
#include "common/Log.h"
#include "pattern/CPatternExtractor.h"

namespace {

// The handles given out and not yet freed.
class HandleRegistry {
public:
    // False when memory runs out (nothing is added).
    bool Add(const PatternHandle* handle) {
        CriticalSectionGuard guard(m_lock);
        try {
            m_handles.insert(handle);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // Removes the handle and clears its magic; false when it was not given out.
    bool Remove(PatternHandle* handle) {
        CriticalSectionGuard guard(m_lock);
        // Erasing decides who frees: of two calls with the same handle only one finds it, so the
        // deletes in KXPTN_FreeHandle run once.
        if (m_handles.erase(handle) == 0) {
            return false;
        }
        handle->magic = 0;
        return true;
    }
    // Answers the magic of a handle given out, read under the lock.
    bool IsValid(const PatternHandle* handle) {
        CriticalSectionGuard guard(m_lock);
        // The order matters: the magic is read only after the registry has confirmed that the
        // pointer is live.
        return m_handles.count(handle) != 0 && handle->magic == pattern::kPatternHandleMagic;
    }

private:
    CriticalSection m_lock;
    std::set<const PatternHandle*> m_handles;
};

// Built on first use, so it is ready even for a call made during static initialization.
HandleRegistry& Registry() {
    static HandleRegistry registry;
    return registry;
}

}  // namespace

WLStatus KXPTN_OpenPattern(const wchar_t* path, PatternHandle** handle) {
    if (handle == nullptr) {
        return wlstatus::kInvalidParameter;
    }
    auto* opened = new (std::nothrow) PatternHandle{pattern::kPatternHandleMagic, nullptr};
    if (opened != nullptr) {
        opened->extractor = new (std::nothrow) CPatternExtractor();
    }
    // Registration comes last, so a failure here leaves nothing in the registry and the memory can
    // be deleted directly, without KXPTN_FreeHandle.
    if (opened == nullptr || opened->extractor == nullptr || !Registry().Add(opened)) {
        KX_LOG(20, L"new operator failed!");
        KX_LOG(20, L"OpenPattern() failed! [0x%08x]", wlstatus::kOutOfMemory);
        if (opened != nullptr) {
            delete opened->extractor;
            delete opened;
        }
        return wlstatus::kOutOfMemory;
    }
    const WLStatus status = opened->extractor->LoadPattern(path);
    if (WLFailed(status)) {
        KX_LOG(20, L"OpenPattern() failed! [0x%08x]", status);
        // The handle is registered by now, so it must go through the registry. The caller's
        // pointer is left unwritten on every failure.
        KXPTN_FreeHandle(opened);
        return status;
    }
    *handle = opened;
    return wlstatus::kSuccess;
}

WLStatus KXPTN_ParseXmlElement(PatternHandle* handle, CVQPatternBase* context) {
    if (!KXPTN_IsValidHandle(handle)) {
        return wlstatus::kInvalidParameter;
    }
    if (handle->extractor == nullptr) {
        KX_LOG(20, L"ParseHeader() failed! [0x%08x]", wlstatus::kNotReady);
        return wlstatus::kNotReady;
    }
    // ParseHeader must succeed before the elements are read; its failure status is returned as it
    // is, and the context is not touched.
    WLStatus status = handle->extractor->ParseHeader();
    if (WLFailed(status)) {
        KX_LOG(20, L"ParseHeader() failed! [0x%08x]", status);
        return status;
    }
    status = handle->extractor->ParseXmlElement(handle, context);
    if (WLFailed(status)) {
        KX_LOG(20, L"ParseXmlElement() failed! [0x%08x]", status);
        return status;
    }
    return wlstatus::kSuccess;
}

bool KXPTN_IsValidHandle(const PatternHandle* handle) {
    return handle != nullptr && Registry().IsValid(handle);
}

void KXPTN_FreeHandle(PatternHandle* handle) {
    if (handle == nullptr || !Registry().Remove(handle)) {
        return;
    }
    delete handle->extractor;
    delete handle;
}

void UnloadPatternHandle(PatternHandle* handle) {
    if (!KXPTN_IsValidHandle(handle)) {
        return;
    }
    if (handle->extractor != nullptr) {
        handle->extractor->UnloadPattern();
        delete handle->extractor;
        // Cleared because KXPTN_FreeHandle deletes the extractor too: deleting null does nothing,
        // while the old pointer would be freed twice.
        handle->extractor = nullptr;
    }
    KXPTN_FreeHandle(handle);
}

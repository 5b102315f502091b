// The good-company list iterators of GCLClass: creation, one step, destruction, all under the
// list lock, each handle looked up in the iterator map first.
#include <cstring>
#include <memory>
#include <new>

#include "common/Log.h"
#include "engine/modules/gcl/GCLClass.h"

namespace {

// The fields of the caller's entry, each written at its offset.
void StoreField(GCLIteratorEntry* entry, std::size_t offset, uint32_t value) {
    std::memcpy(reinterpret_cast<uint8_t*>(entry) + offset, &value, sizeof(value));
}

void StoreName(GCLIteratorEntry* entry, const std::wstring& name) {
    uint8_t* field = reinterpret_cast<uint8_t*>(entry) + offsetof(GCLIteratorEntry, name);
    const wchar_t terminator = L'\0';
    std::memcpy(field, name.data(), name.size() * sizeof(wchar_t));
    std::memcpy(field + name.size() * sizeof(wchar_t), &terminator, sizeof(terminator));
}

void* AsPointer(uint64_t handle) { return reinterpret_cast<void*>(static_cast<uintptr_t>(handle)); }

}  // namespace

WLStatus GCLClass::CreateGCLIterator(uint64_t* handle) {
    *handle = 0;
    uint64_t created = 0;
    try {
        auto iterator = std::make_unique<GCLIterator>();
        created = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(iterator.get()));
        WriteLockGuard list(m_listLock);
        iterator->position = m_companies.cbegin();
        // Strong guarantee: when the node cannot be had, the iterator is freed with its holder.
        m_iterators.emplace(created, std::move(iterator));
    } catch (const std::bad_alloc&) {
        KX_LOG_AS(L"GCLClass::CreateGCLIterator", 20, L"no memory for an iterator");
        return wlstatus::kOutOfMemory;
    } catch (...) {
        KX_LOG_AS(L"GCLClass::CreateGCLIterator", 20, L"iterator not created");
        return wlstatus::kEngineFailure;
    }
    KX_LOG_AS(L"GCLClass::CreateGCLIterator", 60, L"allocate new GCL iterator(0x%p)",
              AsPointer(created));
    *handle = created;
    return wlstatus::kSuccess;
}

WLStatus GCLClass::DestroyGCLIterator(uint64_t handle) {
    std::unique_ptr<GCLIterator> released;   // freed after the list lock is left
    {
        WriteLockGuard list(m_listLock);
        const auto found = m_iterators.find(handle);
        if (found == m_iterators.end()) {
            return wlstatus::kSuccess;
        }
        released = std::move(found->second);
        m_iterators.erase(found);
    }
    KX_LOG_AS(L"GCLClass::DestroyGCLIterator", 60, L"release GCL iterator(0x%p)",
              AsPointer(handle));
    return wlstatus::kSuccess;
}

WLStatus GCLClass::IncrementGCLIterator(uint64_t handle, GCLIteratorEntry* entry) {
    WriteLockGuard list(m_listLock);
    const auto found = m_iterators.find(handle);
    if (found == m_iterators.end()) {
        KX_LOG_AS(L"GCLClass::IncrementGCLIterator", 20, L"invalid GCL iterator(0x%p)",
                  AsPointer(handle));
        return wlstatus::kEngineFailure;
    }
    GCLIterator& iterator = *found->second;
    if (iterator.valid == 0) {
        // The list changed since the last step: the walk starts again at the first company.
        iterator.valid = 1;
        iterator.position = m_companies.cbegin();
        StoreField(entry, offsetof(GCLIteratorEntry, ok), 0);
        return wlstatus::kSuccess;
    }
    if (iterator.position == m_companies.cend()) {
        // Nothing is left to give (an empty list, or a step after the last company).
        StoreField(entry, offsetof(GCLIteratorEntry, ok), 0);
        StoreField(entry, offsetof(GCLIteratorEntry, hasName), 0);
        StoreField(entry, offsetof(GCLIteratorEntry, isLast), 1);
        return wlstatus::kSuccess;
    }
    const std::wstring& name = iterator.position->first;
    const bool fits = name.size() <= kGCLIteratorNameChars;
    if (fits) {
        StoreName(entry, name);
    }
    StoreField(entry, offsetof(GCLIteratorEntry, hasName), fits ? 1 : 0);
    StoreField(entry, offsetof(GCLIteratorEntry, ok), fits ? 1 : 0);
    ++iterator.position;
    StoreField(entry, offsetof(GCLIteratorEntry, isLast),
               iterator.position == m_companies.cend() ? 1 : 0);
    return wlstatus::kSuccess;
}

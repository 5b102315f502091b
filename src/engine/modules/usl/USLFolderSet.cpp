#include "engine/modules/usl/USLFolderSet.h"

#include <utility>

void USLFolderSet::Create() {
    auto fresh = std::make_unique<USLFolders>();
    std::unique_ptr<USLFolders> old;
    {
        ExclusiveSlimLockGuard guard(m_lock);
        m_ready.exchange(0);
        old = std::exchange(m_folders, std::move(fresh));
    }
    // `old` is freed here, outside the lock.
}

void USLFolderSet::Release() {
    std::unique_ptr<USLFolders> old;
    {
        ExclusiveSlimLockGuard guard(m_lock);
        m_ready.exchange(0);
        old = std::move(m_folders);
    }
}

USLLookup USLFolderSet::Matches(std::wstring_view upperPath) const {
    SharedSlimLockGuard guard(m_lock);
    if (m_ready.load() == 0 || m_folders == nullptr) {
        return USLLookup::kNotReady;
    }
    // The set holds no nested folders, so the greatest folder not above the path is the only
    // one that can enclose it.
    auto it = m_folders->upper_bound(upperPath);
    if (it == m_folders->begin()) {
        return USLLookup::kMiss;
    }
    --it;
    return upperPath.size() >= it->size() && upperPath.compare(0, it->size(), *it) == 0
               ? USLLookup::kMatch
               : USLLookup::kMiss;
}

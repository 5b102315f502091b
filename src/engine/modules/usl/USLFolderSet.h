// One of the installed-software module's two folder sets: the folders, the flag that says the
// set's first enumeration has been merged, and the lock that guards both.
//
// The module and the workers of each pass share the object (std::shared_ptr): a worker that is
// left running after a stop keeps it alive and touches it only under its lock, after testing
// its own pass's stop event there, so that nothing of a stopped pass reaches the set.
//
// The lock is a slim reader/writer lock: the checks share it (they only search), while the
// workers' final merge, the events, creation and release hold it alone. Nothing else is taken
// while it is held except the log writer's lock.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "common/SlimLockGuards.h"

// Upper-case folders, each beginning with a drive letter and a colon and ending with one
// backslash, ordered by UTF-16 code units; searched with views of the path checked.
using USLFolders = std::set<std::wstring, std::less<>>;

// What one look-up in a set found. kNotReady: the set was absent or not ready at the look-up,
// so its miss is no answer.
enum class USLLookup { kNotReady, kMiss, kMatch };

class USLFolderSet {
public:
    USLFolderSet() = default;
    USLFolderSet(const USLFolderSet&) = delete;
    USLFolderSet& operator=(const USLFolderSet&) = delete;

    // A new empty set, not ready (a set held before is freed).
    void Create();
    // Clears the ready flag and frees the set together.
    void Release();

    // 1 once the set's first enumeration has been merged. Read without the lock.
    bool IsReady() const { return m_ready.load() != 0; }

    // Whether the upper-case path lies under (or equals) one of the folders, with the ready
    // flag read under the same lock: kNotReady while the set is not ready or absent (an empty
    // ready set misses). Takes the lock shared.
    USLLookup Matches(std::wstring_view upperPath) const;

    // Runs `work(USLFolders&)` with the lock held alone while the set is present and ready,
    // and returns its answer; false without running it otherwise.
    template <typename Work>
    bool UpdateIfReady(Work&& work) {
        ExclusiveSlimLockGuard guard(m_lock);
        if (m_ready.load() == 0 || m_folders == nullptr) {
            return false;
        }
        return work(*m_folders);
    }

    // Runs `work(const USLFolders*)` with the lock shared; the pointer is null while the set
    // is absent.
    template <typename Work>
    void Read(Work&& work) const {
        SharedSlimLockGuard guard(m_lock);
        work(static_cast<const USLFolders*>(m_folders.get()));
    }

    // The final step of a worker's pass: with the lock held alone, unless `stopEvent` is
    // signalled or the set is absent, runs `work(USLFolders&)` and sets the ready flag (by
    // atomic exchange). Returns whether it did.
    template <typename Work>
    bool PublishPass(HANDLE stopEvent, Work&& work) {
        ExclusiveSlimLockGuard guard(m_lock);
        if (WaitForSingleObject(stopEvent, 0) != WAIT_TIMEOUT || m_folders == nullptr) {
            return false;
        }
        work(*m_folders);
        m_ready.exchange(1);
        return true;
    }

private:
    mutable SRWLOCK m_lock = SRWLOCK_INIT;
    std::atomic<uint32_t> m_ready{0};
    std::unique_ptr<USLFolders> m_folders;
};

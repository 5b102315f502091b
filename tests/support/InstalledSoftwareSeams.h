// Stand-ins for the system calls of the installed-software module's workers (set through
// ScopedSeam): a thread creation that keeps a handle to every worker (and can fail one), and a
// registry enumeration that holds its caller.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "common/UniqueHandle.h"

namespace uslseams {

// Creates the module's threads as the system does, keeps a handle to each, and fails the
// creation numbered `failAt` (counted from 0; -1 never).
struct ThreadRecorder {
    static inline std::mutex mutex;
    static inline std::vector<UniqueThread> threads;
    static inline std::atomic<int> created{0};
    static inline std::atomic<int> failAt{-1};

    static HANDLE WINAPI Create(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack,
                                LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                                LPDWORD id) {
        if (created.fetch_add(1) == failAt.load()) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        HANDLE thread = CreateThread(attributes, stack, start, parameter, flags, id);
        HANDLE kept = nullptr;
        if (thread != nullptr && DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(),
                                                 &kept, SYNCHRONIZE, FALSE, 0)) {
            std::lock_guard<std::mutex> lock(mutex);
            threads.emplace_back(kept);
        }
        return thread;
    }
    // Every thread created so far has ended within `milliseconds`.
    static bool AllEnded(DWORD milliseconds) {
        std::vector<HANDLE> handles;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const UniqueThread& thread : threads) {
                handles.push_back(thread.Get());
            }
        }
        const ULONGLONG until = GetTickCount64() + milliseconds;
        for (std::size_t first = 0; first < handles.size(); first += MAXIMUM_WAIT_OBJECTS) {
            const DWORD count = static_cast<DWORD>(
                std::min<std::size_t>(MAXIMUM_WAIT_OBJECTS, handles.size() - first));
            const ULONGLONG now = GetTickCount64();
            const DWORD left = now < until ? static_cast<DWORD>(until - now) : 0;
            if (WaitForMultipleObjects(count, handles.data() + first, TRUE, left) !=
                WAIT_OBJECT_0) {
                return false;
            }
        }
        return true;
    }
};

// A stand-in for RegEnumValueW that holds the caller at one index until released.
struct HeldEnumeration {
    static inline std::atomic<DWORD> holdIndex{0};
    // INFINITE: until `release` is set.
    static inline std::atomic<DWORD> holdMilliseconds{INFINITE};
    // Holds once, at the first call for `holdIndex` after it is armed.
    static inline std::atomic<bool> armed{false};
    static inline std::atomic<bool> holding{false};
    static inline HANDLE release = nullptr;

    static LONG WINAPI Enumerate(HKEY key, DWORD index, LPWSTR name, LPDWORD chars,
                                 LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD bytes) {
        if (index == holdIndex.load() && armed.exchange(false)) {
            holding = true;
            WaitForSingleObject(release, holdMilliseconds.load());
            holding = false;
        }
        return RegEnumValueW(key, index, name, chars, reserved, type, data, bytes);
    }
};

}  // namespace uslseams

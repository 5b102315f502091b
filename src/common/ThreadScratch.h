// Objects of one kind kept per thread and reused from call to call, so that what they hold
// (buffers that have grown to what the calls need) is allocated once per thread, not once per
// call:
//
//   ThreadScratch<SignerQueryWork> g_work;            // a global of the module: built at load
//
//   ScratchLease<SignerQueryWork> work = g_work.Lease();
//   if (!work) {
//       return wlstatus::kOutOfMemory;                // the thread's first object could not be made
//   }
//   work->keys.clear();                               // as the thread's last lease left it
//
// - Each thread's object lives in a fibre-local slot (FlsAlloc) of its ThreadScratch: made by
//   the thread's first Lease, freed by the slot's callback when the thread ends, and, for every
//   thread that still has one, when the ThreadScratch is destroyed (FlsFree runs the callback;
//   the module's ThreadScratch globals end at unload). At the process's end
//   (processexit::Declared) the destructor frees neither the slot nor the objects: FlsFree
//   would take the slots' lock and free objects of threads the system has ended, which may
//   have held that lock or the heap's, or been changing their object. Not a C++ thread_local:
//   objects with destructors in this toolchain's emulated TLS crash at thread exit.
// - A Lease while the thread's object is leased already (a call nested on the same thread, from
//   a host callback) gets a fresh object of its own, freed when that lease ends; so does every
//   Lease when no slot could be had (the first such Lease logs the failed FlsAlloc at 20).
// - An object comes as the last lease left it: its user resets what it reads.
// - Threads: a thread's object is used by that thread only; Lease may be called on any thread.
//   Nothing of a lease may be used once the ThreadScratch is destroyed.
// - Lease keeps the thread's last error (FlsGetValue may change it) and never throws; an empty
//   lease means memory ran out. T's default constructor must not throw but on allocation.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <new>
#include <utility>

#include "common/Log.h"
#include "common/ProcessExit.h"
#include "common/UniqueHandle.h"

template <typename T>
class ThreadScratch;

// The use of one thread's object, or of a fresh one; empty when none could be had. Move-only,
// used on the thread that took it.
template <typename T>
class ScratchLease {
public:
    ScratchLease() = default;
    ScratchLease(ScratchLease&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr)),
          m_leased(std::exchange(other.m_leased, nullptr)),
          m_fresh(std::move(other.m_fresh)) {}
    // Gives back what this lease held, then takes the other's.
    ScratchLease& operator=(ScratchLease&& other) noexcept {
        if (this != &other) {
            GiveBack();
            m_object = std::exchange(other.m_object, nullptr);
            m_leased = std::exchange(other.m_leased, nullptr);
            m_fresh = std::move(other.m_fresh);
        }
        return *this;
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    ~ScratchLease() { GiveBack(); }

    explicit operator bool() const noexcept { return m_object != nullptr; }
    T* operator->() const noexcept { return m_object; }
    T& operator*() const noexcept { return *m_object; }
    // Whether this lease has an object of its own rather than the thread's (tests).
    bool IsFresh() const noexcept { return m_fresh != nullptr; }

private:
    friend class ThreadScratch<T>;

    void GiveBack() noexcept {
        if (m_leased != nullptr) {
            *m_leased = false;
        }
        m_leased = nullptr;
        m_object = nullptr;
        m_fresh.reset();
    }

    T* m_object = nullptr;
    bool* m_leased = nullptr;       // the thread's object's flag, while it is the one leased
    std::unique_ptr<T> m_fresh;     // an object of this lease alone
};

template <typename T>
class ThreadScratch {
public:
    ThreadScratch() : m_slot(FlsAlloc(&FreeEntry)) {
        if (!m_slot) {
            m_slotError = GetLastError();
        }
    }
    ~ThreadScratch() {
        if (processexit::Declared()) {
            (void)m_slot.Take();   // left to the process's end, with every thread's object
        }
    }
    ThreadScratch(const ThreadScratch&) = delete;
    ThreadScratch& operator=(const ThreadScratch&) = delete;

    ScratchLease<T> Lease() noexcept {
        const DWORD lastError = GetLastError();
        ScratchLease<T> lease;
        if (Entry* entry = ThreadsEntry(); entry != nullptr && !entry->leased) {
            entry->leased = true;
            lease.m_object = &entry->object;
            lease.m_leased = &entry->leased;
        } else {
            lease.m_fresh.reset(Make<T>());
            lease.m_object = lease.m_fresh.get();
        }
        SetLastError(lastError);
        return lease;
    }

private:
    struct Entry {
        T object;
        bool leased = false;
    };

    template <typename U>
    static U* Make() noexcept {
        try {
            return new (std::nothrow) U();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    // The calling thread's entry, made when it has none; null without a slot or memory.
    Entry* ThreadsEntry() noexcept {
        if (!m_slot) {
            // Made at load, before the log could be on: told at the first use instead.
            if (!m_slotFailureLogged.exchange(true, std::memory_order_relaxed)) {
                try {
                    KX_LOG_AS(L"ThreadScratch::Lease", 20,
                              L"FlsAlloc() failed, GetLastError() = %d; every use makes an "
                              L"object of its own",
                              static_cast<int>(m_slotError));
                } catch (...) {
                    // A line that cannot be written changes nothing here.
                }
            }
            return nullptr;
        }
        auto* entry = static_cast<Entry*>(FlsGetValue(m_slot.Get()));
        if (entry != nullptr) {
            return entry;
        }
        entry = Make<Entry>();
        if (entry != nullptr && !FlsSetValue(m_slot.Get(), entry)) {
            delete entry;
            return nullptr;
        }
        return entry;
    }

    static void WINAPI FreeEntry(void* entry) { delete static_cast<Entry*>(entry); }

    UniqueFlsSlot m_slot;
    DWORD m_slotError = 0;                         // FlsAlloc's, when it failed
    std::atomic<bool> m_slotFailureLogged{false};
};
